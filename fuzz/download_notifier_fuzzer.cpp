// The encrypted download notifier fed a download in chunks.
//
// Input: a flags byte (bit 0: the host takes the contract), a count byte
// (n = count % 8), n chunk sizes (each byte b cuts b + 1 bytes, in turn),
// then the body.
//
// What must hold: for the buffered notifier and the unbuffered one alike,
// the host receives the same (the contract, the resource's bytes, or one
// error) whether the body arrives cut into those chunks or whole, and the
// same as the archive's own reading of the body gives: a packed stream's
// contract and content, plain data as it came, or a failure for a packed
// stream that does not read, with an Error line that says why. A notifier
// serves one download after another.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "archives/encrypted_downloader_notifier_interface.h"
#include "archives/encrypted_file_archive_interface.h"
#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "fuzz/fuzz_support.h"

using ORNEL::IEncryptedDownloaderNotifier;
using ORNEL::IEncryptedFileArchive;

namespace {

// What the host was handed for one download.
struct Received {
  std::optional<std::string> contract;
  std::string data;
  int errors = 0;

  bool operator==(const Received& other) const {
    return contract == other.contract && data == other.data && errors == other.errors;
  }
  std::string describe() const {
    return "contract " + (contract ? std::to_string(contract->size()) + " bytes" : "none") +
           ", data " + std::to_string(data.size()) + " bytes, " + std::to_string(errors) +
           " errors";
  }
};

// Ends the run, saying what differed, when a download was not received as
// wanted.
void expectReceived(const Received& got, const Received& wanted, const char* how) {
  if (got == wanted) return;
  std::fprintf(stderr, "%s: received %s; wanted %s\n", how, got.describe().c_str(),
               wanted.describe().c_str());
  corekit_fuzz::fail("the download is received as the archive reads it", __FILE__, __LINE__);
}

bool onContract(const uint8_t* data, uint32_t length, void* context) {
  auto* received = static_cast<Received*>(context);
  FUZZ_CHECK(!received->contract && received->data.empty() && received->errors == 0);
  received->contract = std::string(reinterpret_cast<const char*>(data), length);
  return true;
}

bool onData(const uint8_t* data, uint32_t length, void* context) {
  auto* received = static_cast<Received*>(context);
  FUZZ_CHECK(received->errors == 0);
  if (length > 0) received->data.append(reinterpret_cast<const char*>(data), length);
  return true;
}

void onError(const uint8_t*, uint32_t, uint32_t status, const std::string&, void* context) {
  FUZZ_CHECK(status == 200);
  ++static_cast<Received*>(context)->errors;
}

IEncryptedFileArchive* gArchive = nullptr;
// [takes the contract][buffered]; each serves every run, one download after
// another, as a host's notifier does.
IEncryptedDownloaderNotifier* gNotifiers[2][2] = {};

Received download(IEncryptedDownloaderNotifier* notifier, const std::string& body,
                  const std::vector<size_t>& cuts) {
  const uint64_t errors = corekit_fuzz::errorLines();
  Received received;
  size_t at = 0;
  for (size_t i = 0; at < body.size(); ++i) {
    const size_t length =
        cuts.empty() ? body.size() : std::min(cuts[i % cuts.size()], body.size() - at);
    notifier->onRecv(reinterpret_cast<const uint8_t*>(body.data()) + at,
                     static_cast<uint32_t>(length), &received);
    at += length;
  }
  notifier->onComplete(&received);
  FUZZ_CHECK(received.errors <= 1);
  // The host hears of a download that does not read once, and the log says
  // why.
  if (received.errors != 0) FUZZ_CHECK(corekit_fuzz::errorLines() > errors);
  return received;
}

// What the archive makes of the whole body.
Received expected(const std::string& body, bool takesContract) {
  Received received;
  if (!corekit_fuzz::resourceCodec().startsPacked(reinterpret_cast<const uint8_t*>(body.data()),
                                                  body.size())) {
    received.data = body;
    return received;
  }
  const corekit_fuzz::Bytes contract = corekit_fuzz::loadPackedContract(gArchive, body);
  const corekit_fuzz::Bytes content = corekit_fuzz::loadPacked(gArchive, body);
  if (!content || (takesContract && !contract)) {
    received.errors = 1;
    return received;
  }
  if (takesContract) received.contract = contract;
  received.data = *content;
  return received;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corekit_fuzz::quietLogs();
  gArchive = corekit_fuzz::openArchive("").leakRef();
  if (gArchive == nullptr) corekit_fuzz::fail("a memory-only archive", __FILE__, __LINE__);
  for (int contract = 0; contract < 2; ++contract) {
    for (int buffered = 0; buffered < 2; ++buffered) {
      gNotifiers[contract][buffered] =
          getFactory()
              ->createEncryptedDownloaderNotifier(buffered != 0, gArchive, nullptr,
                                                  contract != 0 ? onContract : nullptr, onData,
                                                  onError)
              .leakRef();
      if (gNotifiers[contract][buffered] == nullptr) {
        corekit_fuzz::fail("a download notifier", __FILE__, __LINE__);
      }
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 1u << 20) return 0;
  const bool takesContract = (data[0] & 1) != 0;
  const size_t count = data[1] % 8;
  if (size < 2 + count) return 0;
  std::vector<size_t> cuts;
  for (size_t i = 0; i < count; ++i) cuts.push_back(size_t{data[2 + i]} + 1);
  const std::string body(reinterpret_cast<const char*>(data) + 2 + count, size - 2 - count);

  const Received wanted = expected(body, takesContract);
  const char* const modes[] = {"unbuffered", "buffered"};
  for (int buffered = 0; buffered < 2; ++buffered) {
    IEncryptedDownloaderNotifier* notifier = gNotifiers[takesContract ? 1 : 0][buffered];
    expectReceived(download(notifier, body, cuts), wanted, modes[buffered]);
    expectReceived(download(notifier, body, {}), wanted, modes[buffered]);
  }
  return 0;
}
