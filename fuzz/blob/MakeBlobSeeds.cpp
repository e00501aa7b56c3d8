// Writes the seed corpus of blob_read_fuzz: one small table per BLOB compression level (and an
// encrypted one), each with text, binary, empty and NULL values in two BLOB fields, packed in
// the target's input layout.
//   fuzz_blob_seeds OUTPUT_FOLDER
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/db/FieldDefs.h"
#include "platform/db/IndexDefs.h"
#include "platform/runtime/ByteCodec.h"
#include "tables/engine/DatabaseManager.h"
#include "tables/writes/TableBuilder.h"

namespace {

// Reads the whole of a file that the table builder left in the in-memory manager; an empty file
// gives an empty vector and is never read.
std::vector<uint8_t> FileBytes(TDbDatabaseManager& manager, const std::string& name)
{
  PAbstractFile file = manager.OpenFile(name, fsmDefault, true, false, false);
  std::vector<uint8_t> bytes(static_cast<size_t>(file->GetSize()));
  file->Seek(0, 0);
  if (!bytes.empty())
    file->ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  manager.CloseFile(file);
  return bytes;
}

void WriteSeed(const std::string& path, TCompressionLevel level, bool encrypted, int32_t blockSize)
{
  // Each seed gets its own in-memory manager, so no seed shares files with another.
  TDbDatabaseManager manager("MEMORY", fsmMemory);
  TFieldDefs fields;
  fields.Add("ID", ftAutoInc);
  fields.Add("Name", ftString, 20);
  fields.Add("Notes", ftMemo);
  fields.Add("Data", ftBlob);
  TTableBuilderOptions options;
  options.Compression = level;
  options.Encrypted = encrypted;
  options.Password = encrypted ? "fuzz" : "";
  options.BlockSize = blockSize;
  {
    // The builder lives only in this block, so it has been destroyed before the files are read
    // back below.
    TTableBuilder table(manager, "T", fields, TIndexDefs(), options);
    const std::string text = "abracadabra abracadabra, the same words again and again and again";
    std::string binary;
    // 300 bytes from (i*37)^(i>>3), cut to a char: for i = 8 that is 296 ^ 1 = 297, stored as 41.
    for (int i = 0; i < 300; ++i)
      binary.push_back(static_cast<char>((i * 37) ^ (i >> 3)));
    table.SetString("Name", "text and bytes");
    table.SetBlob("Notes", text);
    table.SetBlob("Data", binary);
    table.Post();
    // This record sets Notes to an empty string and does not set Data.
    table.SetString("Name", "empty and null");
    table.SetBlob("Notes", std::string());
    table.Post();
    table.SetString("Name", "long");
    // Eight copies of the 65-character text give a 520-byte value whose repeats the compressed
    // levels can shrink.
    table.SetBlob("Notes", text + text + text + text + text + text + text + text);
    // The Data value here is one zero byte.
    table.SetBlob("Data", std::string(1, '\0'));
    table.Post();
    table.Close();
  }
  const std::vector<uint8_t> dat = FileBytes(manager, "T.dat");
  const std::vector<uint8_t> idx = FileBytes(manager, "T.idx");
  const std::vector<uint8_t> bif = FileBytes(manager, "T.bif");
  const std::vector<uint8_t> bdf = FileBytes(manager, "T.bdf");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // The header holds three little-endian 32-bit sizes for T.dat, T.idx and T.bif; T.bdf has no
  // size because the fuzz target takes the rest of the input as that file.
  uint8_t sizes[12];
  PutLE<uint32_t>(sizes, static_cast<uint32_t>(dat.size()));
  PutLE<uint32_t>(sizes + 4, static_cast<uint32_t>(idx.size()));
  PutLE<uint32_t>(sizes + 8, static_cast<uint32_t>(bif.size()));
  out.write(reinterpret_cast<const char*>(sizes), sizeof sizes);
  for (const auto* file : {&dat, &idx, &bif, &bdf})
    out.write(reinterpret_cast<const char*>(file->data()), static_cast<std::streamsize>(file->size()));
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_blob_seeds OUTPUT_FOLDER\n");
    return 2;
  }
  const std::string dir = argv[1];
  WriteSeed(dir + "/level-none", clNone, false, 64);
  WriteSeed(dir + "/level-fastest", clFastest, false, 64);
  WriteSeed(dir + "/level-default", clDefault, false, 64);
  WriteSeed(dir + "/level-max", clMax, false, 64);
  // The password "fuzz" is the one the fuzz target opens tables with.
  WriteSeed(dir + "/level-default-encrypted", clDefault, true, 64);
  return 0;
}
