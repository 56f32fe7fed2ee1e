// Writes the seed corpora of the fuzz targets: inputs the library makes
// itself, one small file each, and the regression inputs kept as hex text.
//
//   corekit_fuzz_seeds OUTPUT REGRESSIONS
//
// OUTPUT/<target>/ receives the seeds of each target; every line of
// REGRESSIONS/<target>.hex that is not empty and does not start with "#" is
// one more input, in hexadecimal.

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "archives/crypto_interface.h"
#include "archives/encrypted_file_archive.h"
#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "framework/platform/base64.h"
#include "framework/platform/files.h"
#include "fuzz/fuzz_support.h"
#include "generated/hostutil_primes.h"
#include "hostutil/corekit_hostutil.h"
#include "packer/corekit_packer.h"
#include "support/hostutil_results.h"
#include "support/streams.h"

namespace fs = std::filesystem;

using corekit_fuzz::bytesOf;
using corekit_fuzz::fail;
using ORNEL::IEncryptedFileArchive;
using ORNEL::IStreamReader;
using ORNEL::RefPtr;

namespace {

using Seeds = std::vector<std::string>;

// Bytes that look like a small resource: text with a few bytes of every kind.
std::string sampleBytes(size_t size, uint32_t seed) {
  std::string bytes;
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes +=
        i % 7 == 6 ? static_cast<char>(seed >> 24) : static_cast<char>('a' + (seed >> 16) % 26);
  }
  return bytes;
}

std::string toString(const uint8_t* data, uint32_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// The packed stream encryptStream makes, or empty when it refuses.
std::string encryptBytes(const std::string& bytes, const std::string& contract, uint32_t blocks,
                         uint32_t fakeBlocks) {
  CorekitPackedStream* stream = encryptStream(
      reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
      contract.empty() ? nullptr : reinterpret_cast<const uint8_t*>(contract.data()),
      static_cast<uint32_t>(contract.size()), blocks, fakeBlocks);
  if (stream == nullptr) return std::string();
  std::string packed = toString(getStreamBufferData(stream), getStreamSize(stream));
  freeStream(stream);
  return packed;
}

// Packed streams of a few sizes, block counts and contracts, and what the
// exports make of them: re-packed with a contract, stripped of it.
Seeds packedStreams() {
  Seeds seeds;
  const struct {
    size_t size;
    uint32_t blocks;
    uint32_t fakeBlocks;
    const char* contract;
  } plans[] = {
      {1, 1, 0, "c"},
      {5, 2, 1, ""},
      {12, 3, 1, "licence=DEMO-0001"},
      {40, 4, 2, "user=alice"},
      {64, 8, 2, ""},
      {200, 5, 1, "licence=DEMO-0002;user=bob;expires=2031-06-30"},
      {700, 6, 3, "k"},
  };
  uint32_t seed = 1;
  for (const auto& plan : plans) {
    const std::string packed =
        encryptBytes(sampleBytes(plan.size, seed++), plan.contract, plan.blocks, plan.fakeBlocks);
    if (!packed.empty()) seeds.push_back(packed);
  }

  CorekitContractPacker* packer = loadResourceContractPacker("");
  if (packer == nullptr) fail("a contract packer without a tree", __FILE__, __LINE__);
  const std::string source = seeds[2];
  RefPtr<IStreamReader> reader = corekit_test::readerOver(source);
  const std::string contract = "licence=DEMO-0003";
  ResourceContract* handle = createResourceWithContractFromStream(
      packer, reader.get(), reinterpret_cast<const uint8_t*>(contract.data()),
      static_cast<uint32_t>(contract.size()));
  if (handle != nullptr) {
    seeds.push_back(
        toString(getResourceDataWithContract(handle), getResourceSizeWithContract(handle)));
    freeResourceContract(handle);
  }
  CorekitStreamReader* stripped =
      removeResourceContract(packer, reinterpret_cast<const uint8_t*>(source.data()),
                             static_cast<uint32_t>(source.size()));
  if (stripped != nullptr) {
    seeds.push_back(bytesOf(stripped));
    freeResourceStream(stripped);
  }
  freeResourceContractPacker(packer);
  return seeds;
}

// A small tree written by the archive: a plain copy, resources stored as
// block files (with and without a contract) and as one file, one of them
// nested. Returns the deciphered manifest text and the files the archive
// reads, in the order treeFiles gives.
bool packTree(const std::string& root, std::string& manifestText, std::vector<std::string>& files) {
  {
    RefPtr<IEncryptedFileArchive> archive = corekit_fuzz::openArchive(root);
    if (!archive) return false;
    RefPtr<ORNEL::IStreamWriter> copy = archive->createResource("notes.txt");
    const std::string notes = "plain notes\n";
    if (!copy ||
        copy->writeBuffer(notes.data(), static_cast<uint32_t>(notes.size())) != notes.size()) {
      return false;
    }
    copy = nullptr;
    const struct {
      const char* name;
      size_t size;
      uint32_t flags;
      uint32_t blocks;
      uint32_t fakeBlocks;
    } stored[] = {
        {"img/logo.png", 48, 0, 4, 1},
        {"levels/one.dat", 30, 1, 3, 1},
        {"a/b/c/deep.bin", 9, 0, 2, 0},
    };
    uint32_t seed = 11;
    for (const auto& entry : stored) {
      IEncryptedFileArchive::FileOptions options{entry.flags, entry.blocks, entry.fakeBlocks,
                                                 nullptr, nullptr};
      RefPtr<IStreamReader> source = corekit_test::readerOver(sampleBytes(entry.size, seed++));
      if (!archive->encryptResourceFromStream(entry.name, source.get(), options)) return false;
    }
    if (!archive->flushManifestFile()) return false;
  }
  const std::string cipher = corekit_fuzz::readWholeFile(root + "/manifest.json");
  // RC4 is its own inverse.
  manifestText = corekit_fuzz::encipherWithResourceKey(cipher);
  RefPtr<ORNEL::IManifest> manifest = getFactory()->createManifest();
  if (!manifest || !manifest->fromJSON(manifestText)) return false;
  files.clear();
  for (const corekit_fuzz::TreeFile& file : corekit_fuzz::treeFiles(manifest.get())) {
    files.push_back(corekit_fuzz::readWholeFile(root + "/" + file.path));
  }
  return true;
}

// Tree inputs ("T" then the manifest text and the files, as parts) and
// manifest text inputs ("M" then the text).
Seeds resourceTrees() {
  Seeds seeds;
  const std::string root = corekit_fuzz::scratchDirectory() + "/seed-tree";
  std::string manifestText;
  std::vector<std::string> files;
  if (!packTree(root, manifestText, files)) fail("the seed tree packs", __FILE__, __LINE__);
  corekit_fuzz::clearScratch();

  std::vector<std::string> parts{manifestText};
  parts.insert(parts.end(), files.begin(), files.end());
  std::string joined;
  if (!corekit_fuzz::joinParts(parts, joined)) fail("the tree joins", __FILE__, __LINE__);
  seeds.push_back("T" + joined);
  // Two files more than the manifest lists: plain bytes and a packed stream.
  parts.push_back("loose plain bytes");
  parts.push_back(encryptBytes(sampleBytes(30, 31), "c", 3, 1));
  if (!corekit_fuzz::joinParts(parts, joined)) fail("the tree joins", __FILE__, __LINE__);
  seeds.push_back("T" + joined);
  seeds.push_back("M" + manifestText);
  seeds.push_back("M{}");
  seeds.push_back(
      "M{\"name\":\".\",\"attributes\":0,\"children\":[{\"name\":\"x\",\"attributes\":1,"
      "\"items\":[{\"size\":3,\"userData1\":24,\"userData2\":0,\"md5\":\"\",\"fileName\":"
      "\"0123456789abcdef0123456789abcdef\"}]}]}");
  return seeds;
}

// Text decoder inputs: a mode letter, then the text.
Seeds textDecoders() {
  Seeds seeds;
  // JSON markup.
  seeds.push_back("J{\"name\":\"x\",\"n\":[1,2.5,-3e10,true,null],\"o\":{\"s\":\"\\u00e9\\n\"}}");
  seeds.push_back("J[{\"a\":{}},[],\"text\",18446744073709551615]");
  seeds.push_back("J{\"Content-Type\":\"application/octet-stream\",\"Cookie\":\"secret\"}");
  // Base64.
  const std::string data = sampleBytes(40, 5);
  std::string base64(ORNEL::Platform::dataToBase64(nullptr, data.data(), 40), '\0');
  ORNEL::Platform::dataToBase64(&base64[0], data.data(), 40);
  seeds.push_back("B" + base64);
  seeds.push_back("BYWJj-_.,ZA==");
  seeds.push_back("BQQ");
  // Numbers: a base byte, then the text.
  seeds.push_back(std::string("N\x0a") + "-2147483649");
  seeds.push_back(std::string("N\x10") + "0x7fffffffffffffff");
  seeds.push_back(std::string("N\x00", 2) + "1e400");
  seeds.push_back(std::string("N\x00", 2) + "TRUE");
  // RSA key texts and cipher texts.
  RefPtr<ORNEL::IRSACrypto> rsa =
      getFactory()->createRSA64Crypto(hostutil::cDefaultPrimes[0], hostutil::cDefaultPrimes[1]);
  seeds.push_back("K" + rsa->getPublicKey());
  seeds.push_back("K" + rsa->getPrivateKey());
  const int64_t modulus = int64_t{hostutil::cDefaultPrimes[0]} * hostutil::cDefaultPrimes[1];
  seeds.push_back("K257-" + std::to_string(modulus));
  const std::string plain = "licence=\x80\xff text";
  std::string cipher(rsa->encrypt(nullptr, reinterpret_cast<const uint8_t*>(plain.data()),
                                  static_cast<uint32_t>(plain.size())),
                     '\0');
  rsa->encrypt(reinterpret_cast<uint8_t*>(&cipher[0]),
               reinterpret_cast<const uint8_t*>(plain.data()), static_cast<uint32_t>(plain.size()));
  seeds.push_back("R" + cipher);
  seeds.push_back("P" + plain);
  return seeds;
}

// Host utility inputs: a mode letter, then the bytes.
Seeds hostutilDecoders() {
  Seeds seeds;
  init(nullptr, 0);
  const std::string text = "corekit host text \xc3\xa9";
  const std::string array = corekit_test::encodedBytes(text);
  if (array.empty()) fail("a word array", __FILE__, __LINE__);
  seeds.push_back("W" + array);
  seeds.push_back("F" + array);

  std::vector<char> base64(
      static_cast<size_t>(get_base64_encode_size(getEncodingStringSize(text.c_str()))) + 1);
  if (encodeAsBase64(base64.data(), text.c_str()) != 1) fail("a base64 form", __FILE__, __LINE__);
  seeds.push_back(std::string("B") + base64.data());

  std::vector<char> rc4(4 * ((text.size() + 2) / 3) + 1);
  if (rc4EncodeAsBase64(rc4.data(), text.c_str()) != 1) fail("an RC4 form", __FILE__, __LINE__);
  seeds.push_back(std::string("R") + rc4.data());

  const std::string record =
      "{\"id\":\"app-0001\",\"kind\":\"host\",\"plugins\":[{\"version\":\"1.2\",\"name\":\"ui\","
      "\"desc\":\"the ui\"},{\"version\":\"0.9\",\"name\":\"net\",\"desc\":\"\"}]}";
  const std::string recordArray = corekit_test::encodedBytes(record);
  if (recordArray.empty()) fail("an attribute record", __FILE__, __LINE__);
  seeds.push_back("A" + recordArray);

  seeds.push_back("J" + record);
  seeds.push_back("J[1,\"two\",{\"three\":[3]},null]");
  freeGlobal();
  return seeds;
}

// Download inputs: a flags byte, a count byte, that many chunk sizes, then
// the body.
Seeds downloads() {
  Seeds seeds;
  const std::string head = std::string("\x00\x03\x01\x10\x40", 5);
  for (const std::string& packed : {encryptBytes(sampleBytes(50, 21), "licence=DEMO-0001", 4, 1),
                                    encryptBytes(sampleBytes(300, 22), "", 6, 2),
                                    encryptBytes(sampleBytes(9, 23), "k", 2, 0)}) {
    if (!packed.empty()) seeds.push_back(head + packed);
  }
  seeds.push_back(std::string("\x01\x01\x07", 3) + "plain body, not a packed stream");
  seeds.push_back(std::string("\x00\x00", 2));
  return seeds;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The inputs of a regression file; exits on a line that is not hex.
Seeds regressions(const fs::path& file) {
  Seeds seeds;
  std::ifstream in(file);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::string bytes;
    for (size_t i = 0; i < line.size(); i += 2) {
      const int high = hexValue(line[i]);
      const int low = i + 1 < line.size() ? hexValue(line[i + 1]) : -1;
      if (high < 0 || low < 0) {
        std::fprintf(stderr, "%s:%d: not hex\n", file.string().c_str(), number);
        std::exit(1);
      }
      bytes += static_cast<char>(high << 4 | low);
    }
    seeds.push_back(bytes);
  }
  return seeds;
}

void writeSeeds(const fs::path& directory, const std::string& prefix, const Seeds& seeds) {
  fs::create_directories(directory);
  for (size_t i = 0; i < seeds.size(); ++i) {
    const fs::path path = directory / (prefix + "-" + std::to_string(i));
    const std::string& seed = seeds[i];
    if (ORNEL::Platform::writeWholeFile(path.string().c_str(), seed.data(),
                                        corekit_test::sizeOf(seed)) != seed.size()) {
      fail("a seed file", __FILE__, __LINE__);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUTPUT REGRESSIONS\n", argv[0]);
    return 2;
  }
  corekit_fuzz::quietLogs();
  const fs::path output = argv[1];
  const fs::path regressionDirectory = argv[2];
  const std::pair<const char*, std::function<Seeds()>> targets[] = {
      {"packed_stream", packedStreams}, {"resource_tree", resourceTrees},
      {"text_decoders", textDecoders},  {"hostutil_decoders", hostutilDecoders},
      {"download_notifier", downloads},
  };
  for (const auto& [name, make] : targets) {
    writeSeeds(output / name, "seed", make());
    const fs::path file = regressionDirectory / (std::string(name) + ".hex");
    if (fs::exists(file)) writeSeeds(output / name, "regression", regressions(file));
  }
  return 0;
}
