#pragma once
// The PPM model behind the two strong BLOB compression levels: prediction by partial matching
// with information inheritance and binary-context and escape estimation, started from a chain
// of contexts that know only symbol 0. Encoder and decoder share the model; both feed it the
// same symbols, so they stay in step byte for byte.
// When the model runs out of memory is part of the format: the model asks the sub-allocator
// for the blocks the format's own model asks for, in its order, and gives back the same. That
// model keeps no text but a one-unit provisional context where this one points into the
// text, and turns it into the top real context for free when it builds one there; this one
// asks for that unit too and builds such a top context in one of those units.
//
// Model records live in the sub-allocator's area and point at each other by 32-bit offsets:
//   symbol record (6 bytes): Symbol u8, Freq u8, Successor u32 (a context, or a text position
//                            while the context is not built yet, or 0)
//   context (12 bytes):      NumStats u16, SummFreq u16, Stats u32, Suffix u32; a context with
//                            one symbol keeps that symbol's record in bytes 2..7 instead.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "storage/compression/PpmdExclusionScan.h"
#include "storage/compression/PpmdRangeCoder.h"
#include "storage/compression/PpmdSubAllocator.h"

class TPpmdModel {
public:
  static constexpr unsigned MAX_O = 64;
  // Rows of escape estimates for contexts with excluded symbols (see SeeRow).
  static constexpr unsigned SEE_ROWS = 43;
  // The least model memory: 1 MB, the least a parameter word can name.
  static constexpr std::uint32_t MIN_MEMORY = std::uint32_t{1} << 20;

  TPpmdModel();
  TPpmdModel(const TPpmdModel&) = delete;
  TPpmdModel& operator=(const TPpmdModel&) = delete;

  // Reserves the model memory; false when it is not available. Then starts the model.
  bool Start(unsigned maxOrder, std::uint32_t memoryBytes);
  void Restart();

  // Codes one byte, or the end marker for symbol -1.
  void EncodeSymbol(TPpmdRangeEncoder& rc, int symbol);
  // Returns the next byte, or -1 at the end marker.
  int DecodeSymbol(TPpmdRangeDecoder& rc);
  // Codes `size` bytes and the end marker.
  void EncodeBlock(TPpmdRangeEncoder& rc, const std::uint8_t* in, std::size_t size);
  // Decodes up to the end marker (ended = true) or until a byte finds no room in the
  // `capacity` bytes at `out` (ended = false); returns the bytes stored.
  std::size_t DecodeBlock(TPpmdRangeDecoder& rc, std::uint8_t* out, std::size_t capacity, bool& ended);

  // How often the model ran out of memory and started afresh (for tests).
  unsigned MemoryRestarts() const { return FMemoryRestarts; }

  // The context the coder stands in, for tools that compare our estimates with another
  // coder's step by step (read it from a step observer of the range encoder).
  struct TStepView {
    unsigned Order;           // of the current context
    unsigned NumStats;        // its symbols
    unsigned SummFreq;        // its total (a context with several symbols)
    unsigned NumMasked;       // symbols excluded by the escapes so far
    unsigned SuffixNumStats;  // symbols of the next shorter context
    int OrderFall;
    // A binary context: its symbol and frequency and the cell of its escape estimate.
    unsigned Symbol, Freq, BinRow, BinColumn, BinSumm;
    // A context with excluded symbols: the cell of its escape estimate.
    unsigned SeeRow, SeeColumn, SeeSumm, SeeShift;
  };
  TStepView CurrentStep() const;

#pragma pack(push, 1)
  struct TState {
    std::uint8_t Symbol;
    std::uint8_t Freq;
    std::uint32_t Successor;
  };
  struct TContext {
    std::uint16_t NumStats;
    std::uint16_t SummFreq;
    std::uint32_t Stats;
    std::uint32_t Suffix;
  };
#pragma pack(pop)
  static_assert(sizeof(TState) == 6 && sizeof(TContext) == 12);

private:
  struct TSee2Context {
    std::uint16_t Summ;
    std::uint8_t Shift;
    std::uint8_t Count;
    void Init(unsigned initVal);
    unsigned GetMean();
    void Update();
  };

  TContext* Ctx(std::uint32_t ref) const { return reinterpret_cast<TContext*>(FBase + ref); }
  TState* StatesAt(std::uint32_t ref) const { return reinterpret_cast<TState*>(FBase + ref); }
  std::uint32_t Ref(const void* p) const {
    return static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(p) - FBase);
  }
  static TState* OneState(TContext* c) { return reinterpret_cast<TState*>(reinterpret_cast<std::uint8_t*>(c) + 2); }

  // The record of `symbol` in a context of several symbols that holds it.
  TState* FindState(TContext* c, std::uint8_t symbol);
  std::uint16_t& BinSummFor(TContext* c);
  TSee2Context* MakeEscFreq2(unsigned diff, std::uint32_t& escFreq);
  void Rescale();
  static constexpr std::uint32_t TAKE_PROVISIONAL = 1;  // no unit lies there
  template <bool WithTop>
  std::uint32_t CreateSuccessors(bool skip, TState* p1, std::uint32_t top);
  void UpdateModel();
  // The format's model asks for a one-unit provisional context where ours points into the
  // text, and makes one into a real context, for nothing, when it builds the top context
  // there: ours asks for the unit all the same and keeps it, linked to the spare ones, until
  // such a top context takes one. False when memory runs out.
  bool NewProvisional() {
    const std::uint32_t c = FAlloc.AllocContext();
    if (__builtin_expect(c == 0, 0)) return false;
    std::memcpy(FBase + c, &FSpare, 4);
    FSpare = c;
    return true;
  }
  std::uint32_t TakeProvisional();
  [[noreturn]] static void TextExhausted();
  // Moves to the found symbol's successor `c`, building it (and updating the model) if needed.
  TContext* NextContext(std::uint32_t c);
  std::uint32_t Update1(TState* s);
  void Update2(TState* s);
  void Masked(std::uint8_t symbol) { FCharMask[symbol] = FEscCount; }
  // The record's frequency, or 0 when its symbol is excluded.
  unsigned UnmaskedFreq(const TState* s) const {
    return PpmdUnmaskedFreq(reinterpret_cast<const std::uint8_t*>(s), FCharMask, FEscCount);
  }
  void NextMaskGeneration();
  TContext* FirstSymbolFound(TState* s, unsigned scale);
  void MaskRecords(const TState* stats, unsigned n);
  void MaskAllSymbols(TContext* mc);
  TContext* BinSymbolFound(TState* rs, std::uint16_t& bs);
  void BinSymbolEscaped(TState* rs, std::uint16_t& bs);
  bool NextEscapeContext();
  int MaskedSymbolFound(TState* p, TSee2Context* see);
  void MaskedEscaped(const TState* stats, unsigned n, TSee2Context* see, unsigned scale);
  void EncodeStep(TPpmdRangeEncoder& rc, int symbol);
  int DecodeFirstContext(TPpmdRangeDecoder& rc, TContext*& mc);
  int DecodeEscapes(TPpmdRangeDecoder& rc);
  int DecodeStep(TPpmdRangeDecoder& rc);

  TPpmdSubAllocator FAlloc;
  // The provisional contexts not taken yet, linked through their first bytes.
  std::uint32_t FSpare = 0;
  std::uint8_t* FBase = nullptr;

  TContext* FMinContext = nullptr;
  TContext* FMaxContext = nullptr;
  TState* FFoundState = nullptr;
  unsigned FMaxOrder = 0;
  int FOrderFall = 0;
  unsigned FInitEsc = 0, FPrevSuccess = 0, FNumMasked = 0;
  std::uint8_t FEscCount = 1;
  std::uint8_t FCharMask[256 + kPpmdCharMaskPad] = {};
  unsigned FMemoryRestarts = 0;

  std::uint16_t FBinSumm[128][32];
  TSee2Context FSee2Cont[SEE_ROWS][16];
  TSee2Context FDummySee2Cont;

  std::uint8_t FNS2Indx[256];
  std::uint8_t FNS2BSIndx[256];
};
