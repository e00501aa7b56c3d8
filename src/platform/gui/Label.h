#pragma once
// A transparent caption drawn over the form's picture. Align alTop or alBottom spans the form's
// width along that edge (Alignment places the text inside it); alNone keeps Left and Top.
#include <SDL.h>

#include <string>

#include "platform/gui/Controls.h"
#include "platform/runtime/Component.h"
#include "platform/system/FontCharset.h"

class TForm;

struct TFont {
  std::string Name = "Tahoma";
  int Size = 12;  // points; a negative value is a height in pixels, as the platform has it
  TColor Color = static_cast<TColor>(0x80000008u);  // the system's window text colour
  TFontCharset Charset = DEFAULT_CHARSET;  // the code page the caption and the name are written in
};

class TLabel : public TComponent {
public:
  TLabel(TComponent* owner, TForm* parent);
  ~TLabel() override;

  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& text);
  TFont Font() const { return FFont; }
  // The platform's font keeps its face when given an empty name.
  void SetFont(const TFont& font);
  void SetFontName(const std::string& name);
  void SetFontSize(int size);
  void SetFontColor(TColor color);
  void SetFontCharset(TFontCharset charset);
  TAlign Align() const { return FAlign; }
  void SetAlign(TAlign align);
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment alignment);
  int Left = 0;
  int Top = 0;
  bool Transparent = true;
  bool Visible = true;

  // Drawn by the form after its picture.
  void Draw(SDL_Renderer* renderer, int formWidth, int formHeight);
  // Where the text went at the last Draw (for checks).
  SDL_Rect DrawnRect() const { return FDrawn; }
  void ReleaseTexture();
  void DetachFromForm() { FParent = nullptr; }

private:
  void Changed();

  TForm* FParent;
  std::string FCaption;
  TFont FFont;
  TAlign FAlign = alNone;
  TAlignment FAlignment = taLeftJustify;
  SDL_Texture* FTexture = nullptr;
  SDL_Renderer* FTextureOwner = nullptr;
  int FTextWidth = 0, FTextHeight = 0;
  SDL_Rect FDrawn{0, 0, 0, 0};
};
