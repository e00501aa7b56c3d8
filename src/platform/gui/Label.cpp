/*
 * Draws a caption that belongs to a form: the constructor registers the label with the form and
 * the destructor removes it. Each setter that actually changes a value drops the cached text
 * texture and invalidates the form. Draw rebuilds the texture lazily from the caption, font and
 * charset, keeps it tied to the renderer that made it, then places it at Left and Top or along the
 * form's top or bottom edge.
 */
#include "platform/gui/Label.h"

#include <SDL_ttf.h>

#include "platform/graphics/Graphics.h"
#include "platform/gui/Fonts.h"
#include "platform/gui/Form.h"

TLabel::TLabel(TComponent* owner, TForm* parent) : TComponent(owner), FParent(parent) {
  if (FParent != nullptr) FParent->AddLabel(this);
}

// With DetachFromForm called first, FParent is null and the form is not touched.
TLabel::~TLabel() {
  if (FParent != nullptr) FParent->RemoveLabel(this);
  ReleaseTexture();
}

// Clearing the owner as well forces the next Draw to rebuild.
void TLabel::ReleaseTexture() {
  if (FTexture != nullptr) SDL_DestroyTexture(FTexture);
  FTexture = nullptr;
  FTextureOwner = nullptr;
}

// Common to every setter: the next Draw re-renders, and the form is asked to repaint.
void TLabel::Changed() {
  ReleaseTexture();
  if (FParent != nullptr) FParent->Invalidate();
}

void TLabel::SetCaption(const std::string& text) {
  if (text == FCaption) return;
  FCaption = text;
  Changed();
}

// Each part goes through its own setter, so an empty name keeps the face, and parts that are
// unchanged cause no rebuild.
void TLabel::SetFont(const TFont& font) {
  SetFontName(font.Name);
  SetFontSize(font.Size);
  SetFontColor(font.Color);
  SetFontCharset(font.Charset);
}

void TLabel::SetFontName(const std::string& name) {
  if (name.empty() || name == FFont.Name) return;
  FFont.Name = name;
  Changed();
}

void TLabel::SetFontSize(int size) {
  if (size == FFont.Size) return;
  FFont.Size = size;
  Changed();
}

void TLabel::SetFontColor(TColor color) {
  if (color == FFont.Color) return;
  FFont.Color = color;
  Changed();
}

void TLabel::SetFontCharset(TFontCharset charset) {
  if (charset == FFont.Charset) return;
  FFont.Charset = charset;
  Changed();
}

void TLabel::SetAlign(TAlign align) {
  if (align == FAlign) return;
  FAlign = align;
  Changed();
}

void TLabel::SetAlignment(TAlignment alignment) {
  if (alignment == FAlignment) return;
  FAlignment = alignment;
  Changed();
}

void TLabel::Draw(SDL_Renderer* renderer, int formWidth, int formHeight) {
  // Reset first, so every early return leaves an empty rectangle.
  FDrawn = {0, 0, 0, 0};
  if (!Visible || FCaption.empty() || renderer == nullptr) return;
  // A texture belongs to the renderer that created it, so drawing with another renderer rebuilds
  // it.
  if (FTexture == nullptr || FTextureOwner != renderer) {
    ReleaseTexture();
    // A negative size is a pixel height; points are at 96 dpi.
    int points = FFont.Size >= 0 ? FFont.Size : (-FFont.Size * 72 + 48) / 96;
    std::string utf8 = CaptionToUtf8(FCaption, FFont.Charset);
    TTF_Font* font = OpenCaptionFontFor(CaptionToUtf8(FFont.Name, FFont.Charset), points, utf8);
    if (font == nullptr) return;
    uint32_t rgb = ColorToRGB(FFont.Color);
    // The low byte of the RGB value goes to red, the next byte to green and the third to blue; the
    // alpha is opaque.
    SDL_Color color{static_cast<uint8_t>(rgb & 0xFF), static_cast<uint8_t>((rgb >> 8) & 0xFF),
                    static_cast<uint8_t>((rgb >> 16) & 0xFF), 255};
    SDL_Surface* surface = TTF_RenderUTF8_Blended(font, utf8.c_str(), color);
    if (surface == nullptr) return;
    FTexture = SDL_CreateTextureFromSurface(renderer, surface);
    // The text size is kept here, because the surface is freed next and later draws reuse the
    // cached texture.
    FTextWidth = surface->w;
    FTextHeight = surface->h;
    SDL_FreeSurface(surface);
    // When this fails the owner stays null, so the next Draw tries again.
    if (FTexture == nullptr) return;
    FTextureOwner = renderer;
  }
  // alNone, and any align other than alTop or alBottom, keeps Left and Top.
  SDL_Rect dst{Left, Top, FTextWidth, FTextHeight};
  if (FAlign == alTop || FAlign == alBottom) {
    dst.y = FAlign == alTop ? 0 : formHeight - FTextHeight;
    // Example: in a form 640 wide with text 100 wide, centred gives x = 270 and right-justified
    // gives x = 540. Text wider than the form gets a negative x.
    dst.x = FAlignment == taLeftJustify    ? 0
            : FAlignment == taRightJustify ? formWidth - FTextWidth
                                           : (formWidth - FTextWidth) / 2;
  }
  SDL_RenderCopy(renderer, FTexture, nullptr, &dst);
  FDrawn = dst;
}
