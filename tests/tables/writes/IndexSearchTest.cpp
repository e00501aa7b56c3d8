// The index search with the keys of its first levels kept: it must find exactly what a plain
// binary search through the records finds, for every kind of key it keeps numbers for and for
// those it does not, and a change of the table must reach the next search.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

#include "platform/db/FieldDefs.h"
#include "platform/db/IndexDefs.h"
#include "tables/engine/IndexSearch.h"
#include "tables/engine/KeyCompare.h"
#include "tables/writes/TableBuilder.h"
#include "WritesFixture.h"

namespace {

constexpr int32_t kRows = 3000;   // long enough for kept keys
constexpr unsigned kOptions = kcoExactDates;

// The first position whose entry does not come before the key, through the records only.
int32_t PlainSearch(TDbDataManager& e, int indexNo, const uint8_t* key, int keyCount)
{
  TIndexList& list = e.IndexArray(indexNo);
  int32_t lo = 0, hi = list.Count();
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (e.KeyCompare(e.GetRecordBuffer(list[mid]), key, indexNo, keyCount, kOptions) > 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

class IndexSearchTest : public WritesTest {
protected:
  // K: integers with runs of equal values, NULLs and both extremes; W: word; S: text.
  TDbDataManager* Build(const std::string& name)
  {
    TFieldDefs fields;
    fields.Add("ID", ftAutoInc);
    fields.Add("K", ftInteger);
    fields.Add("W", ftWord);
    fields.Add("S", ftString, 8);
    TIndexDefs indexes;
    indexes.Add("ixK", "K", TIndexOptions{});
    indexes.Add("ixKDown", "K", TIndexOptions{ixDescending});
    indexes.Add("ixKS", "K;S", TIndexOptions{});
    indexes.Add("ixW", "W", TIndexOptions{});
    indexes.Add("ixS", "S", TIndexOptions{ixCaseInsensitive});
    TTableBuilder builder(*Manager, name, fields, indexes);
    std::mt19937 rng(9);
    for (int32_t i = 0; i < kRows; ++i) {
      const unsigned roll = rng() % 100;
      if (roll < 5)
        builder.SetNull("K");
      else if (roll < 8)
        builder.SetInteger("K", roll % 2 ? INT32_MAX : INT32_MIN);
      else if (roll < 10)
        builder.SetInteger("K", INT32_MAX - 1);
      else
        builder.SetInteger("K", static_cast<int32_t>(rng() % 1500) - 700);
      builder.SetInteger("W", rng() % 65536);
      const char text[] = {static_cast<char>('a' + rng() % 26), 0};
      builder.SetString("S", text);
      builder.Post();
    }
    builder.Close();
    return Reopen(name);
  }

  // Probes: every value the table holds, its neighbours, NULL and the extremes.
  std::vector<std::vector<uint8_t>> Probes(TDbDataManager& e)
  {
    const int k = e.InternalGetFieldNo("K", true), w = e.InternalGetFieldNo("W", true),
              s = e.InternalGetFieldNo("S", true);
    std::vector<std::vector<uint8_t>> probes;
    TImage none(e);
    probes.push_back(none.Bytes);
    for (int64_t v : {int64_t{INT32_MIN}, int64_t{INT32_MIN} + 1, int64_t{-701}, int64_t{0}, int64_t{INT32_MAX} - 1,
                      int64_t{INT32_MAX}}) {
      TImage p(e);
      p.Set<int32_t>(k, static_cast<int32_t>(v));
      p.Set<uint16_t>(w, static_cast<uint16_t>(v));
      p.SetText(s, "m");
      probes.push_back(p.Bytes);
    }
    for (int32_t r = 0; r < e.TableHeader().RecordCount; r += 7) {
      for (int delta : {-1, 0, 1}) {
        TImage p(e);
        std::copy_n(e.GetRecordBuffer(r), p.Bytes.size(), p.Bytes.begin());
        if (!IsFieldNull(p.Bytes.data(), e.Geometry(), k))
          // Wrapping at the extremes: the neighbour of INT32_MIN below is INT32_MAX.
          p.Set<uint32_t>(k, GetLE<uint32_t>(p.Bytes.data() + e.FieldHeaders()[size_t(k)].Offset) + uint32_t(delta));
        p.SetId(static_cast<int32_t>(r + delta));
        probes.push_back(p.Bytes);
      }
    }
    return probes;
  }

  // Every index, each key count, searched twice (the second time on the kept keys).
  void ExpectSearchesAgree(TDbDataManager& e)
  {
    const auto probes = Probes(e);
    for (int pass = 0; pass < 2; ++pass)
      for (int i = 0; i < e.IndexCount(); ++i)
        for (int keys = 1; keys <= e.IndexHeader(i).KeyCount(); ++keys)
          for (size_t p = 0; p < probes.size(); ++p)
            ASSERT_EQ(SearchIndexList(e, i, probes[p].data(), keys, kOptions, e.IndexArray(i).Count()),
                      PlainSearch(e, i, probes[p].data(), keys))
                << "index " << i << ", " << keys << " keys, probe " << p << ", pass " << pass;
  }
};

TEST_F(IndexSearchTest, KeptKeysFindWhatThePlainSearchFinds)
{
  TDbDataManager* e = Build("T");
  ASSERT_NE(e, nullptr);
  ExpectSearchesAgree(*e);
  ASSERT_NE(e->IndexArray(e->FindIndex("ixK")).SearchKeys(), nullptr);
  EXPECT_EQ(e->IndexArray(e->FindIndex("ixS")).SearchKeys(), nullptr);   // text keys keep none
  Disconnect(e);
}

// A key changed in place (the record keeps its place in the list), inserts, deletes and a
// reopen: the next search sees the table as it is now.
TEST_F(IndexSearchTest, ChangesReachTheNextSearch)
{
  TDbDataManager* e = Build("T");
  ASSERT_NE(e, nullptr);
  e->KeepIndexesThrottle.Limit = INT32_MAX;
  const int ixK = e->FindIndex("ixK");
  const int k = e->InternalGetFieldNo("K", true);
  ExpectSearchesAgree(*e);
  // An entry past the middle of ixK whose key is at least 2 below its successor's gets the key
  // one higher: the list stays as it is, but a search for that key that trusted the number
  // kept for it would pass over it.
  TIndexList& list = e->IndexArray(ixK);
  const auto offset = e->FieldHeaders()[size_t(k)].Offset;
  auto keyAt = [&](int32_t pos) { return GetLE<int32_t>(e->GetRecordBuffer(list[pos]) + offset); };
  int32_t pos = list.Count() / 2;
  while (pos + 1 < list.Count() && (IsFieldNull(e->GetRecordBuffer(list[pos]), e->Geometry(), k) ||
                                    int64_t{keyAt(pos + 1)} - keyAt(pos) < 2))
    ++pos;
  ASSERT_LT(pos + 1, list.Count()) << "the fixture needs a gap in the keys";
  const int32_t recNo = list[pos];
  TImage changed(*e);
  std::copy_n(e->GetRecordBuffer(recNo), changed.Bytes.size(), changed.Bytes.begin());
  changed.Set<int32_t>(k, keyAt(pos) + 1);
  e->aaUpdateRecord(changed.Bytes.data(), ixK, recNo);
  ASSERT_EQ(e->IndexArray(ixK)[pos], recNo);
  EXPECT_EQ(SearchIndexList(*e, ixK, changed.Bytes.data(), 1, kOptions, e->IndexArray(ixK).Count()), pos);
  ExpectSearchesAgree(*e);

  std::mt19937 rng(4);
  for (int round = 0; round < 20; ++round) {
    TImage r(*e);
    r.SetId(e->TableHeader().LastRecordId + 1);
    r.Set<int32_t>(k, static_cast<int32_t>(rng() % 2000) - 1000);
    e->aaInsertRecord(r.Bytes.data(), ixK);
    e->aaDeleteRecord(ixK, static_cast<int32_t>(rng() % static_cast<unsigned>(e->TableHeader().RecordCount)));
  }
  ExpectSearchesAgree(*e);
  Disconnect(e);
  e = Reopen("T");
  ASSERT_NE(e, nullptr);
  ExpectSearchesAgree(*e);
  Disconnect(e);
}

}  // namespace
