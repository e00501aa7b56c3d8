#include "storage/compression/PpmdModel.h"

#include <cstring>
#include <utility>

#include "storage/compression/PpmdExclusionScan.h"
#include "storage/compression/PpmdRecordFind.h"

namespace {
constexpr unsigned MAX_FREQ = 124;
constexpr unsigned kSuffixGainLimit = MAX_FREQ - 16;
constexpr unsigned INT_BITS = 7, PERIOD_BITS = 7, TOT_BITS = INT_BITS + PERIOD_BITS;
constexpr unsigned INTERVAL = 1u << INT_BITS, BIN_SCALE = 1u << TOT_BITS;

// Binary contexts are told apart by the size of their suffix: each of 1..6 symbols has its
// own class, 7..50 share one (their escapes adapt in a single cell), and a suffix of 51 or
// more symbols shares the class of the order-0 context (a symbol alone after a suffix that
// has seen that many others is as poor a bet as one straight after the order-0 context).
constexpr unsigned kBinClasses = 8;
constexpr unsigned BinClass(unsigned suffixSize) {
  return suffixSize <= 6 ? suffixSize - 1 : suffixSize <= 50 ? 6 : 7;
}
// Initial escape estimates of binary contexts, per class: {after a miss, after a success}.
// Every entry is part of the compressed format: one unit more or less changes the coded bytes
// of some input, so none of them may be tuned.
constexpr std::uint16_t kInitBinEsc[kBinClasses][2] = {
    {0x3CDD, 0x1F3F}, {0x59BF, 0x48F3}, {0x5FFA, 0x5545}, {0x63D1, 0x5D9D},
    {0x64A1, 0x5ABC}, {0x6632, 0x6051}, {0x68F6, 0x549B}, {0x6BCA, 0x3AB0}};
// Masked contexts take their escape estimate from a row chosen by how many symbols are left
// once the excluded ones are taken out, on a roughly logarithmic scale at first: rows 0..3
// take one count each, rows 4..7 two, rows 8..15 four, and from row 16 on every row takes
// eight (45..52, 53..60, ...), so that every count up to 255 has a row of its own.
constexpr unsigned kSeeRows = TPpmdModel::SEE_ROWS;
constexpr unsigned SeeRow(unsigned diff) {
  const unsigned d = diff - 1;
  return d < 4 ? d : d < 12 ? 4 + (d - 4) / 2 : d < 44 ? 8 + (d - 12) / 4 : 16 + (d - 44) / 8;
}
static_assert(SeeRow(4) == 3 && SeeRow(5) == 4 && SeeRow(13) == 8 && SeeRow(37) == 14 && SeeRow(45) == 16 &&
              SeeRow(108) == 23 && SeeRow(109) == 24 && SeeRow(117) == 25 && SeeRow(180) == 32 &&
              SeeRow(181) == 33 && SeeRow(255) == kSeeRows - 1);
constexpr std::uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

// The small steps of the coding loop are called from both coding directions and from
// several places in each; left to itself the compiler keeps them as calls, which costs a
// good share of the time on text.
#define PPMD_HOT inline __attribute__((always_inline))

// Rounded mean used to adapt a binary context's probability.
inline unsigned GetMean(unsigned summ) { return (summ + (1u << (PERIOD_BITS - 2))) >> PERIOD_BITS; }
}  // namespace

void TPpmdModel::TSee2Context::Init(unsigned initVal) {
  Shift = PERIOD_BITS - 4;
  Summ = static_cast<std::uint16_t>(initVal << Shift);
  // The first doubling of the period comes after the third success.
  Count = 3;
}

PPMD_HOT unsigned TPpmdModel::TSee2Context::GetMean() {
  unsigned r = Summ >> Shift;
  Summ = static_cast<std::uint16_t>(Summ - r);
  // The escape count is a ten-bit quantity: a mean past 1023 wraps around instead of
  // saturating (large contexts that keep escaping drive it there), and a zero becomes 1.
  r &= 1023;
  return r + (r == 0);
}

PPMD_HOT void TPpmdModel::TSee2Context::Update() {
  if (Shift < PERIOD_BITS && --Count == 0) {
    Summ = static_cast<std::uint16_t>(Summ + Summ);
    Count = static_cast<std::uint8_t>(3 << Shift++);
  }
}

TPpmdModel::TPpmdModel() {
  for (unsigned ns = 1; ns <= 256; ns++) FNS2BSIndx[ns - 1] = static_cast<std::uint8_t>(2 * BinClass(ns));
  for (unsigned diff = 1; diff <= 256; diff++) FNS2Indx[diff - 1] = static_cast<std::uint8_t>(SeeRow(diff));
  FDummySee2Cont.Summ = 0;
  FDummySee2Cont.Shift = PERIOD_BITS;
  FDummySee2Cont.Count = 64;
}

bool TPpmdModel::Start(unsigned maxOrder, std::uint32_t memoryBytes) {
  if (maxOrder < 2 || maxOrder > MAX_O || memoryBytes < MIN_MEMORY) return false;
  if (!FAlloc.Start(memoryBytes)) return false;
  FBase = FAlloc.Base();
  FMaxOrder = maxOrder;
  Restart();
  FMemoryRestarts = 0;
  return true;
}

void TPpmdModel::Restart() {
  std::memset(FCharMask, 0, sizeof(FCharMask));
  FEscCount = 1;
  FAlloc.Init();
  FSpare = 0;

  FPrevSuccess = 0;
  FInitEsc = 0;

  TContext* root = Ctx(FAlloc.AllocContext());
  root->Suffix = 0;
  root->NumStats = 256;
  root->SummFreq = 256 + 1;
  root->Stats = FAlloc.AllocUnits(256 / 2);
  TState* stats = StatesAt(root->Stats);
  for (unsigned i = 0; i < 256; i++) {
    stats[i].Symbol = static_cast<std::uint8_t>(i);
    stats[i].Freq = 1;
    stats[i].Successor = 0;
  }
  FFoundState = stats;

  // The model does not start empty: above the order-0 context stands a chain of contexts,
  // one per order below the top, each knowing only symbol 0, as if the text had begun with a
  // long run of zeros. Coding starts in the deepest of them, one order below the top: its
  // order-MaxOrder successor is not built yet (the format counts it as a provisional context
  // from the start) and points at the start of the text, so it is made from whatever symbol
  // comes first. A first 0 therefore builds it and gains in the context below, and a first
  // other symbol is added to the contexts it escapes from, the top one not among them.
  TContext* pc = root;
  TState* up = stats;
  for (unsigned order = 1; order < FMaxOrder; order++) {
    TContext* c = Ctx(FAlloc.AllocContext());
    c->NumStats = 1;
    c->Suffix = Ref(pc);
    TState* s = OneState(c);
    s->Symbol = 0;
    s->Freq = 1;
    s->Successor = 0;
    up->Successor = Ref(c);
    up = s;
    pc = c;
  }
  NewProvisional();  // the top one, not built yet
  FBase[FAlloc.Text] = 0;
  up->Successor = FAlloc.Text;
  FMinContext = FMaxContext = pc;
  FOrderFall = 1;

  // Rows: the symbol's frequency; columns: previous success (bit 0) and suffix class (bits 1..).
  // How long the run of successes has been takes no part.
  for (unsigned i = 0; i < 128; i++)
    for (unsigned k = 0; k < 2 * kBinClasses; k++)
      FBinSumm[i][k] = static_cast<std::uint16_t>(BIN_SCALE - kInitBinEsc[k / 2][k % 2] / (i + 2));
  for (unsigned i = 0; i < kSeeRows; i++)
    for (unsigned k = 0; k < 16; k++) FSee2Cont[i][k].Init(4 * i + 10);
}

PPMD_HOT void TPpmdModel::NextMaskGeneration() {
  if (++FEscCount == 0) {
    std::memset(FCharMask, 0, sizeof(FCharMask));
    FEscCount = 1;
  }
}

PPMD_HOT TPpmdModel::TState* TPpmdModel::FindState(TContext* c, std::uint8_t symbol) {
  std::uint8_t* stats = FBase + c->Stats;
  return reinterpret_cast<TState*>(stats + PpmdFindRecordOffset(stats, symbol));
}

PPMD_HOT std::uint16_t& TPpmdModel::BinSummFor(TContext* c) {
  TState* rs = OneState(c);
  return FBinSumm[rs->Freq - 1][FPrevSuccess + FNS2BSIndx[Ctx(c->Suffix)->NumStats - 1]];
}

PPMD_HOT TPpmdModel::TSee2Context* TPpmdModel::MakeEscFreq2(unsigned diff, std::uint32_t& escFreq) {
  TContext* mc = FMinContext;
  if (mc->NumStats != 256) {
    int suffixDiff = static_cast<int>(Ctx(mc->Suffix)->NumStats) - static_cast<int>(mc->NumStats);
    TSee2Context* see = FSee2Cont[FNS2Indx[diff - 1]] + (static_cast<int>(diff) < suffixDiff) +
                        2 * (mc->SummFreq < 11 * mc->NumStats) + 4 * (FNumMasked > diff);
    escFreq = see->GetMean();
    return see;
  }
  escFreq = 1;
  return &FDummySee2Cont;
}

TPpmdModel::TStepView TPpmdModel::CurrentStep() const {
  TStepView v{};
  const TContext* mc = FMinContext;
  for (const TContext* c = mc; c->Suffix; c = Ctx(c->Suffix)) v.Order++;
  v.NumStats = mc->NumStats;
  v.NumMasked = FNumMasked;
  v.SuffixNumStats = mc->Suffix ? Ctx(mc->Suffix)->NumStats : 0;
  v.OrderFall = FOrderFall;
  if (mc->NumStats == 1) {
    const TState* rs = OneState(const_cast<TContext*>(mc));
    v.Symbol = rs->Symbol;
    v.Freq = rs->Freq;
    v.BinRow = rs->Freq - 1u;
    v.BinColumn = FPrevSuccess + FNS2BSIndx[v.SuffixNumStats - 1];
    v.BinSumm = FBinSumm[v.BinRow][v.BinColumn];
    return v;
  }
  v.SummFreq = mc->SummFreq;
  if (FNumMasked < mc->NumStats && mc->NumStats != 256) {
    unsigned diff = mc->NumStats - FNumMasked;
    v.SeeRow = FNS2Indx[diff - 1];
    v.SeeColumn = (static_cast<int>(diff) < static_cast<int>(v.SuffixNumStats) - static_cast<int>(mc->NumStats)) +
                  2 * (mc->SummFreq < 11 * mc->NumStats) + 4 * (FNumMasked > diff);
    v.SeeSumm = FSee2Cont[v.SeeRow][v.SeeColumn].Summ;
    v.SeeShift = FSee2Cont[v.SeeRow][v.SeeColumn].Shift;
  }
  return v;
}

void TPpmdModel::Rescale() {
  TContext* mc = FMinContext;
  TState* stats = StatesAt(mc->Stats);
  unsigned oldNS = mc->NumStats, i = mc->NumStats - 1;
  TState* p = FFoundState;
  for (; p != stats; p--) std::swap(p[0], p[-1]);
  stats->Freq += 4;
  mc->SummFreq += 4;
  int escFreq = mc->SummFreq - p->Freq;
  int adder = (FOrderFall != 0);
  p->Freq = static_cast<std::uint8_t>((p->Freq + adder) >> 1);
  mc->SummFreq = p->Freq;
  do {
    escFreq -= (++p)->Freq;
    p->Freq = static_cast<std::uint8_t>((p->Freq + adder) >> 1);
    mc->SummFreq += p->Freq;
    if (p[0].Freq > p[-1].Freq) {
      TState* p1 = p;
      TState tmp = *p1;
      do {
        p1[0] = p1[-1];
      } while (--p1 != stats && tmp.Freq > p1[-1].Freq);
      *p1 = tmp;
    }
  } while (--i);
  if (p->Freq == 0) {
    do {
      i++;
    } while ((--p)->Freq == 0);
    escFreq += i;
    mc->NumStats = static_cast<std::uint16_t>(mc->NumStats - i);
    if (mc->NumStats == 1) {
      TState tmp = *stats;
      do {
        tmp.Freq = static_cast<std::uint8_t>(tmp.Freq - (tmp.Freq >> 1));
        escFreq >>= 1;
      } while (escFreq > 1);
      FAlloc.FreeUnits(mc->Stats, (oldNS + 1) >> 1);
      *(FFoundState = OneState(mc)) = tmp;
      return;
    }
  }
  escFreq -= escFreq >> 1;
  mc->SummFreq = static_cast<std::uint16_t>(mc->SummFreq + escFreq);
  unsigned n0 = (oldNS + 1) >> 1, n1 = (mc->NumStats + 1u) >> 1;
  if (n0 != n1) mc->Stats = FAlloc.ShrinkUnits(mc->Stats, n0, n1);
  FFoundState = StatesAt(mc->Stats);
}

std::uint32_t TPpmdModel::TakeProvisional() {
  const std::uint32_t c = FSpare;
  if (__builtin_expect(c == 0, 0)) return FAlloc.AllocContext();
  std::memcpy(&FSpare, FBase + c, 4);
  return c;
}

// Builds the missing contexts above the found symbol, from the longest suffix that already
// has one down to the current order. WithTop: the top one goes into `top`, a provisional
// context, or into one of those taken from the spare ones for TAKE_PROVISIONAL.
// Returns 0 when memory runs out.
template <bool WithTop>
std::uint32_t TPpmdModel::CreateSuccessors(bool skip, TState* p1, std::uint32_t top) {
  TContext* pc = FMinContext;
  const std::uint32_t upBranch = FFoundState->Successor;
  // The symbol that follows in the text, read before the walk: the walk's end is often
  // mispredicted, and a read placed after it would start only once that is resolved.
  const std::uint8_t upSymbol = FBase[upBranch];
  TState* ps[MAX_O];
  TState** pps = ps;
  TState* p;
  if (!skip) {
    *pps++ = FFoundState;
    if (!pc->Suffix) goto NO_LOOP;
  }
  if (p1) {
    p = p1;
    pc = Ctx(pc->Suffix);
    goto LOOP_ENTRY;
  }
  do {
    pc = Ctx(pc->Suffix);
    // The walk goes on down the suffix chain unless this context has the successor.
    __builtin_prefetch(FBase + pc->Suffix);
    if (pc->NumStats != 1) {
      p = FindState(pc, FFoundState->Symbol);
    } else {
      p = OneState(pc);
    }
  LOOP_ENTRY:
    if (p->Successor != upBranch) {
      pc = Ctx(p->Successor);
      break;
    }
    *pps++ = p;
  } while (pc->Suffix);
NO_LOOP:
  if (pps == ps) return Ref(pc);

  TState upState;
  upState.Symbol = upSymbol;
  upState.Successor = upBranch + 1;
  if (pc->NumStats != 1) {
    p = FindState(pc, upState.Symbol);
    unsigned cf = p->Freq - 1u;
    unsigned s0 = pc->SummFreq - pc->NumStats - cf;
    upState.Freq = static_cast<std::uint8_t>(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / (2 * s0))));
  } else {
    upState.Freq = OneState(pc)->Freq;
  }
  // The new contexts come one below the other from the top of the gap: the cursor stays in a
  // register (the stores to the area could alias it), and the next context does not wait
  // for the last one's store to the allocator.
  std::uint8_t* const base = FBase;
  std::uint32_t hi = FAlloc.HiUnit;
  do {
    std::uint32_t c;
    if (WithTop && pps == ps + 1) {
      c = top;
      if (c == TAKE_PROVISIONAL) {
        FAlloc.HiUnit = hi;
        c = TakeProvisional();
        hi = FAlloc.HiUnit;
        if (__builtin_expect(!c, 0)) return 0;
      }
    } else if (hi != FAlloc.LoUnit) {
      c = hi -= TPpmdSubAllocator::UNIT_SIZE;
    } else {
      FAlloc.HiUnit = hi;
      c = FAlloc.AllocContext();
      if (__builtin_expect(!c, 0)) return 0;
    }
    TContext* child = reinterpret_cast<TContext*>(base + c);
    child->NumStats = 1;
    *OneState(child) = upState;
    child->Suffix = static_cast<std::uint32_t>(reinterpret_cast<std::uint8_t*>(pc) - base);
    (*--pps)->Successor = c;
    pc = child;
  } while (pps != ps);
  FAlloc.HiUnit = hi;
  return Ref(pc);
}

void TPpmdModel::TextExhausted() { throw Exception("PPM coder: model text exhausted"); }

// Running out of memory comes once in megabytes: the restart tests are marked unlikely, which
// keeps the update's common path straight.
void TPpmdModel::UpdateModel() {
  TState fs = *FFoundState;
  TState* p = nullptr;
  TContext *pc, *mc, *maxContext;
  std::uint32_t successor;
  bool hadSuccessor, build;
  unsigned ns1, ns, cf, sf, s0;

  // A symbol that is still rare here also gains in the suffix. At the top order (OrderFall 0)
  // only while the suffix's state still points at the same place in the text as the found
  // one: the two were added together, and the context about to be built for the one is
  // built for the other too. A suffix state that already has its own context keeps its count.
  if (fs.Freq < MAX_FREQ / 4 && FMinContext->Suffix != 0) {
    pc = Ctx(FMinContext->Suffix);
    if (pc->NumStats != 1) {
      TState* stats = StatesAt(pc->Stats);
      p = FindState(pc, fs.Symbol);
      if (FOrderFall != 0 || p->Successor == fs.Successor) {
        if (p != stats && p[0].Freq >= p[-1].Freq) {
          std::swap(p[0], p[-1]);
          p--;
        }
        // The suffix's count stops growing this way well below the rescale limit.
        if (p->Freq < kSuffixGainLimit) {
          p->Freq += 2;
          pc->SummFreq += 2;
        }
      }
    } else {
      p = OneState(pc);
      if (FOrderFall != 0 || p->Successor == fs.Successor) p->Freq += (p->Freq < 32);
    }
  }

  if (FOrderFall == 0) {
    // When the suffix's state has a successor of its own, that is the context: nothing to build.
    std::uint32_t c;
    if (p && p->Successor != fs.Successor) {
      c = p->Successor;
    } else {
      c = CreateSuccessors<true>(true, p, TAKE_PROVISIONAL);
      if (__builtin_expect(!c, 0)) goto RESTART_MODEL;
    }
    FMinContext = FMaxContext = Ctx(c);
    FFoundState->Successor = c;
    return;
  }

  // The text position in a register: the byte stored could alias it as far as the compiler knows.
  successor = FAlloc.Text;
  FBase[successor++] = fs.Symbol;
  FAlloc.Text = successor;
  if (__builtin_expect(successor >= FAlloc.UnitsStart, 0)) TextExhausted();

  mc = FMinContext;
  maxContext = FMaxContext;
  hadSuccessor = fs.Successor != 0;
  // The format's order: a provisional successor, the new symbol's lists, then the contexts
  // built above the found symbol (their loop does not touch the contexts above it).
  build = false;
  if (!hadSuccessor) {
    FFoundState->Successor = successor;
    fs.Successor = Ref(mc);
  } else if (fs.Successor <= successor) {
    build = true;
  }
  if (hadSuccessor && --FOrderFall == 0) {
    FAlloc.Text -= (maxContext != mc);
    // The top context to be built is the provisional one, already there.
    if (build) fs.Successor = TakeProvisional();
    successor = fs.Successor;
  } else if (__builtin_expect(!NewProvisional(), 0)) {
    goto RESTART_MODEL;
  }
  ns = mc->NumStats;
  s0 = mc->SummFreq - ns - (fs.Freq - 1u);
  for (pc = maxContext; pc != mc; pc = Ctx(pc->Suffix)) {
    if ((ns1 = pc->NumStats) != 1) {
      if ((ns1 & 1) == 0) {
        std::uint32_t stats = FAlloc.ExpandUnits(pc->Stats, ns1 >> 1);
        if (__builtin_expect(!stats, 0)) goto RESTART_MODEL;
        pc->Stats = stats;
      }
      pc->SummFreq = static_cast<std::uint16_t>(pc->SummFreq + (2 * ns1 < ns) +
                                                2 * ((4 * ns1 <= ns) & (pc->SummFreq <= 8 * ns1)));
    } else {
      std::uint32_t stats = FAlloc.AllocUnits(1);
      if (__builtin_expect(!stats, 0)) goto RESTART_MODEL;
      TState* first = StatesAt(stats);
      *first = *OneState(pc);
      pc->Stats = stats;
      if (first->Freq < MAX_FREQ / 4 - 1)
        first->Freq = static_cast<std::uint8_t>(first->Freq + first->Freq);
      else
        first->Freq = MAX_FREQ - 4;
      pc->SummFreq = static_cast<std::uint16_t>(first->Freq + FInitEsc + (ns > 3));
    }
    cf = 2 * fs.Freq * (pc->SummFreq + 6u);
    sf = s0 + pc->SummFreq;
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      pc->SummFreq += 3;
    } else {
      cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
      pc->SummFreq = static_cast<std::uint16_t>(pc->SummFreq + cf);
    }
    TState* ns1State = StatesAt(pc->Stats) + ns1;
    ns1State->Successor = successor;
    ns1State->Symbol = fs.Symbol;
    ns1State->Freq = static_cast<std::uint8_t>(cf);
    pc->NumStats = static_cast<std::uint16_t>(++ns1);
  }
  if (build) {
    fs.Successor = FOrderFall == 0 ? CreateSuccessors<true>(false, p, fs.Successor) : CreateSuccessors<false>(false, p, 0);
    if (__builtin_expect(!fs.Successor, 0)) goto RESTART_MODEL;
  }
  FMaxContext = FMinContext = Ctx(fs.Successor);
  return;

RESTART_MODEL:
  FMemoryRestarts++;
  Restart();
}

PPMD_HOT TPpmdModel::TContext* TPpmdModel::NextContext(std::uint32_t c) {
  if (FOrderFall == 0 && c > FAlloc.Text) {
    TContext* nc = Ctx(c);
    FMinContext = FMaxContext = nc;
    // The next step reads the new context's records, and a binary one its suffix's size (as
    // does an escape): start those loads now, while the coder finishes this step.
    __builtin_prefetch(FBase + nc->Suffix);
    // In a binary context these bytes are its record's successor: this then fetches the
    // context the step after will most likely stand in (leaving it out there was slower).
    __builtin_prefetch(FBase + nc->Stats);
    __builtin_prefetch(FBase + Ctx(nc->Suffix)->Stats);
    return nc;
  }
  UpdateModel();
  return FMinContext;
}

// Returns the found symbol's successor, read before the record may move: the next context
// need not wait for the update.
PPMD_HOT std::uint32_t TPpmdModel::Update1(TState* s) {
  std::uint32_t successor = s->Successor;
  FFoundState = s;
  s->Freq += 4;
  FMinContext->SummFreq += 4;
  if (s[0].Freq > s[-1].Freq) {
    std::swap(s[0], s[-1]);
    FFoundState = --s;
    if (s->Freq > MAX_FREQ) {
      Rescale();
      successor = FFoundState->Successor;
    }
  }
  return successor;
}

PPMD_HOT void TPpmdModel::Update2(TState* s) {
  FFoundState = s;
  s->Freq += 4;
  FMinContext->SummFreq += 4;
  if (s->Freq > MAX_FREQ) Rescale();
  NextMaskGeneration();
}

PPMD_HOT TPpmdModel::TContext* TPpmdModel::FirstSymbolFound(TState* s, unsigned scale) {
  std::uint32_t successor = s->Successor;
  FPrevSuccess = (2u * s->Freq > scale);
  FFoundState = s;
  s->Freq += 4;
  FMinContext->SummFreq += 4;
  if (s->Freq > MAX_FREQ) {
    Rescale();
    successor = FFoundState->Successor;
  }
  return NextContext(successor);
}

// Two records per step, the last one marked first so that an odd count needs no tail (an
// even one marks it twice). n is at least 1.
PPMD_HOT void TPpmdModel::MaskRecords(const TState* stats, unsigned n) {
  const std::uint8_t generation = FEscCount;
  FCharMask[stats[n - 1].Symbol] = generation;
  for (unsigned i = 0; i + 1 < n; i += 2) {
    FCharMask[stats[i].Symbol] = generation;
    FCharMask[stats[i + 1].Symbol] = generation;
  }
}

PPMD_HOT void TPpmdModel::MaskAllSymbols(TContext* mc) {
  const unsigned n = mc->NumStats;
  MaskRecords(StatesAt(mc->Stats), n);
  FNumMasked = n;
  FFoundState = nullptr;
}

PPMD_HOT TPpmdModel::TContext* TPpmdModel::BinSymbolFound(TState* rs, std::uint16_t& bs) {
  FFoundState = rs;
  rs->Freq += (rs->Freq < 128);
  bs = static_cast<std::uint16_t>(bs + INTERVAL - GetMean(bs));
  FPrevSuccess = 1;
  return NextContext(rs->Successor);
}

PPMD_HOT void TPpmdModel::BinSymbolEscaped(TState* rs, std::uint16_t& bs) {
  bs = static_cast<std::uint16_t>(bs - GetMean(bs));
  FInitEsc = kExpEscape[bs >> 10];
  FNumMasked = 1;
  Masked(rs->Symbol);
  FPrevSuccess = 0;
  FFoundState = nullptr;
}

// Walks down to the next shorter context that has a symbol not yet excluded; false when the
// order-0 context has been passed.
PPMD_HOT bool TPpmdModel::NextEscapeContext() {
  do {
    FOrderFall++;
    if (!FMinContext->Suffix) return false;
    FMinContext = Ctx(FMinContext->Suffix);
  } while (FMinContext->NumStats == FNumMasked);
  return true;
}

PPMD_HOT void TPpmdModel::EncodeStep(TPpmdRangeEncoder& rc, int symbol) {
  TContext* mc = FMinContext;
  if (mc->NumStats != 1) {
    TState* s = StatesAt(mc->Stats);
    unsigned scale = mc->SummFreq;
    if (s->Symbol == symbol) {
      rc.Encode(0, s->Freq, scale);
      FirstSymbolFound(s, scale);
      return;
    }
    FPrevSuccess = 0;
    unsigned lo = s->Freq, i = mc->NumStats - 1u;
    for (;;) {
      if ((++s)->Symbol == symbol) {
        rc.Encode(lo, s->Freq, scale);
        NextContext(Update1(s));
        return;
      }
      lo += s->Freq;
      if (--i == 0) break;
    }
    MaskAllSymbols(mc);
    rc.Encode(lo, scale - lo, scale);
  } else {
    TState* rs = OneState(mc);
    std::uint16_t& bs = BinSummFor(mc);
    if (rs->Symbol == symbol) {
      rc.EncodeShift(0, bs, TOT_BITS);
      BinSymbolFound(rs, bs);
      return;
    }
    rc.EncodeShift(bs, BIN_SCALE - bs, TOT_BITS);
    BinSymbolEscaped(rs, bs);
  }

  for (;;) {
    if (!NextEscapeContext()) return;  // end marker: escaped past the order-0 context
    mc = FMinContext;

    std::uint32_t escFreq;
    TSee2Context* see = MakeEscFreq2(mc->NumStats - FNumMasked, escFreq);
    TState* stats = StatesAt(mc->Stats);
    const TPpmdScanResult scan =
        PpmdScanExcluded(reinterpret_cast<const std::uint8_t*>(stats), mc->NumStats, FCharMask, FEscCount, symbol);
    unsigned hiCnt = scan.Total, lo = scan.Before;
    if (scan.Found < 0) {
      rc.Encode(hiCnt, escFreq, hiCnt + escFreq);
      see->Summ = static_cast<std::uint16_t>(see->Summ + hiCnt + escFreq);
      MaskRecords(stats, mc->NumStats);
      FNumMasked = mc->NumStats;
      continue;
    }
    TState* p = stats + scan.Found;
    rc.Encode(lo, p->Freq, hiCnt + escFreq);
    see->Update();
    Update2(p);
    UpdateModel();
    return;
  }
}

// The decoder's two outcomes in a context with excluded symbols.
PPMD_HOT int TPpmdModel::MaskedSymbolFound(TState* p, TSee2Context* see) {
  see->Update();
  std::uint8_t symbol = p->Symbol;
  Update2(p);
  UpdateModel();
  return symbol;
}

PPMD_HOT void TPpmdModel::MaskedEscaped(const TState* stats, unsigned n, TSee2Context* see, unsigned scale) {
  MaskRecords(stats, n);
  see->Summ = static_cast<std::uint16_t>(see->Summ + scale);
  FNumMasked = n;
}

// The first context of a step, `mc` (the model's current one): returns the symbol when it
// is found there, and moves `mc` on to the next step's context; -1 after an escape.
PPMD_HOT int TPpmdModel::DecodeFirstContext(TPpmdRangeDecoder& rc, TContext*& mc) {
  if (mc->NumStats != 1) {
    TState* s = StatesAt(mc->Stats);
    unsigned scale = mc->SummFreq;
    rc.SetTotal(scale);
    unsigned hiCnt = s->Freq;
    if (rc.CountBelow(hiCnt)) {
      rc.Decode(0, s->Freq);
      std::uint8_t symbol = s->Symbol;
      mc = FirstSymbolFound(s, scale);
      return symbol;
    }
    FPrevSuccess = 0;
    unsigned i = mc->NumStats - 1u;
    for (;;) {
      if (rc.CountBelow(hiCnt += (++s)->Freq)) {
        rc.Decode(hiCnt - s->Freq, s->Freq);
        std::uint8_t symbol = s->Symbol;
        mc = NextContext(Update1(s));
        return symbol;
      }
      if (--i == 0) break;
    }
    if (hiCnt >= scale) throw Exception("PPM coder: corrupt data");
    MaskAllSymbols(mc);
    rc.Decode(hiCnt, scale - hiCnt);
  } else {
    TState* rs = OneState(mc);
    std::uint16_t& bs = BinSummFor(mc);
    rc.SetShiftTotal(TOT_BITS);
    if (rc.CountBelow(bs)) {
      rc.Decode(0, bs);
      std::uint8_t symbol = rs->Symbol;
      mc = BinSymbolFound(rs, bs);
      return symbol;
    }
    rc.Decode(bs, BIN_SCALE - bs);
    BinSymbolEscaped(rs, bs);
  }
  return -1;
}

int TPpmdModel::DecodeStep(TPpmdRangeDecoder& rc) {
  TContext* mc = FMinContext;
  int symbol = DecodeFirstContext(rc, mc);
  return symbol >= 0 ? symbol : DecodeEscapes(rc);
}

// The rest of a step whose first context escaped: the shorter contexts, with the symbols
// seen so far excluded.
int TPpmdModel::DecodeEscapes(TPpmdRangeDecoder& rc) {
  TContext* mc;
  for (;;) {
    if (!NextEscapeContext()) return -1;
    mc = FMinContext;

    std::uint32_t escFreq;
    TSee2Context* see = MakeEscFreq2(mc->NumStats - FNumMasked, escFreq);
    TState* stats = StatesAt(mc->Stats);
    if (mc->NumStats < kPpmdRankBelow) {
      // A pass for the running totals, then the count's place among them.
      std::uint32_t cum[kPpmdRankBelow + kPpmdPrefixSlack];
      unsigned hiCnt = PpmdPrefixNarrow(reinterpret_cast<const std::uint8_t*>(stats), mc->NumStats, FCharMask,
                                        FEscCount, cum);
      unsigned scale = hiCnt + escFreq;
      rc.SetTotal(scale);
      if (rc.CountBelow(hiCnt)) {
        const unsigned k = rc.Rank(cum, mc->NumStats);
        TState* p = stats + k;
        rc.Decode(cum[k] - p->Freq, p->Freq);
        return MaskedSymbolFound(p, see);
      }
      rc.Decode(hiCnt, escFreq);
      MaskedEscaped(stats, mc->NumStats, see, scale);
      continue;
    }
    // A pass for the total, then a walk to the count, instead of a list of the unmasked records.
    std::uint16_t stepSums[256 / 8];
    unsigned steps;
    unsigned hiCnt = PpmdSumExcluded(reinterpret_cast<const std::uint8_t*>(stats), mc->NumStats, FCharMask, FEscCount,
                                     stepSums, steps);
    unsigned scale = hiCnt + escFreq;
    rc.SetTotal(scale);
    if (rc.CountBelow(hiCnt)) {
      // Whole steps of eight records first, where the pass noted their totals.
      TState* p = stats;
      unsigned below = 0;
      for (unsigned g = 0; g < steps && !rc.CountBelow(below + stepSums[g]); g++) {
        below += stepSums[g];
        p += 8;
      }
      // Only an unmasked record adds to the sum, so the record that passes the count is one.
      hiCnt = below + UnmaskedFreq(p);
      while (!rc.CountBelow(hiCnt)) hiCnt += UnmaskedFreq(++p);
      rc.Decode(hiCnt - p->Freq, p->Freq);
      return MaskedSymbolFound(p, see);
    }
    rc.Decode(hiCnt, escFreq);
    MaskedEscaped(stats, mc->NumStats, see, scale);
  }
}

void TPpmdModel::EncodeSymbol(TPpmdRangeEncoder& rc, int symbol) { EncodeStep(rc, symbol); }

int TPpmdModel::DecodeSymbol(TPpmdRangeDecoder& rc) { return DecodeStep(rc); }

// The loops over a whole block keep the coding step inline: a call per byte, with the state
// it saves and restores, shows in the profile.
void TPpmdModel::EncodeBlock(TPpmdRangeEncoder& rc, const std::uint8_t* in, std::size_t size) {
  for (std::size_t i = 0; i < size; i++) EncodeStep(rc, in[i]);
  EncodeStep(rc, -1);
}

// The loop over a whole block keeps the decoder's state and the current context in
// registers: the next step's first loads hang on the context, which would otherwise make a
// round trip through memory on every step.
std::size_t TPpmdModel::DecodeBlock(TPpmdRangeDecoder& rc, std::uint8_t* out, std::size_t capacity, bool& ended) {
  std::size_t produced = 0;
  TPpmdRangeDecoder r = rc.Borrow();
  struct TGiveBack {
    TPpmdRangeDecoder& To;
    const TPpmdRangeDecoder& From;
    ~TGiveBack() { To.Return(From); }
  } giveBack{rc, r};
  TContext* mc = FMinContext;
  for (;;) {
    int c = DecodeFirstContext(r, mc);
    if (c < 0) {
      // The escapes run on the caller's decoder (a local one handed out would have to live
      // in memory all along).
      rc.Return(r);
      c = DecodeEscapes(rc);
      r.Return(rc);
      mc = FMinContext;
    }
    if (c < 0) {
      ended = true;
      return produced;
    }
    if (produced == capacity) {
      ended = false;
      return produced;
    }
    out[produced++] = static_cast<std::uint8_t>(c);
  }
}
