#include "archives/encrypted_downloader_notifier.h"

#include <vector>

#include "archives/encrypted_file_archive.h"
#include "archives/wiped_bytes.h"
#include "framework/entry_points.h"
#include "framework/markup_interface.h"
#include "framework/memory.h"

namespace ORNEL {

namespace {

// A contract shorter than this is copied to the stack, a longer one to a
// block of the memory tracker.
constexpr uint32_t kStackContractBytes = 16384;
// The first block of the buffered body.
constexpr uint32_t kFirstBufferBytes = 4096;
constexpr char kParseFailed[] = "Parse resource data failed";
// What stands in a log line for a value that may carry credentials.
constexpr char kHidden[] = "***";

// The header text for the log: the values of the headers that can carry
// credentials become "***"; text that is no JSON object is not shown at all.
std::string headersForLog(const std::string& headers) {
  static const char* const kCredentialHeaders[] = {"Cookie", "Set-Cookie", "Authorization",
                                                   "Proxy-Authorization"};
  RefPtr<IMarkupObject> json = getFactory()->createJSONObjectFromString(headers);
  RefPtr<IMarkupNode> root = json ? json->getRoot() : nullptr;
  if (!root) return kHidden;
  for (const char* name : kCredentialHeaders) {
    // Removal finds a member whatever the case of its name, one at a time.
    bool found = false;
    while (root->removeAttribute(name)) found = true;
    if (found) root->addAttributeAsString(name, kHidden);
  }
  return json->toText().toString();
}

}  // namespace

EncryptedDownloaderNotifier::EncryptedDownloaderNotifier(bool buffered,
                                                         IEncryptedFileArchive* archive,
                                                         DownloadHeaderCallback headerCallback,
                                                         DownloadDataCallback externalDataCallback,
                                                         DownloadDataCallback resourceDataCallback,
                                                         DownloadErrorCallback errorCallback)
    : mArchive(archive),
      mHeaderCallback(headerCallback),
      mExternalDataCallback(externalDataCallback),
      mResourceDataCallback(resourceDataCallback),
      mErrorCallback(errorCallback) {
  if (!archive) {
    logger()->outputString(
        Error, "Create encrypted downloader notifier failed, due to no archive is given");
    return;
  }
  // The notifier reads blocks with the archive's codec, which only the
  // archive class has; the factory makes no other encrypted archive. Any
  // other implementation of the interface is refused as a missing archive
  // is: every download then fails.
  auto* concrete = dynamic_cast<EncryptedFileArchive*>(archive);
  if (concrete == nullptr) {
    logger()->outputString(Error,
                           "Create encrypted downloader notifier failed, due to the archive is not "
                           "one the factory made");
    return;
  }
  mCodec = &concrete->codec();
  if (!buffered) {
    mDecoder = std::make_unique<PackedStreamDecoder>(*mCodec);
  } else {
    mBuffer.reserve(kFirstBufferBytes);
  }
}

EncryptedDownloaderNotifier::~EncryptedDownloaderNotifier() = default;

void EncryptedDownloaderNotifier::onHeader(const std::string& headers, void* context) {
  mHeaderData = headers;
  logger()->outputString(Debug, "Receive headers: {0}", headersForLog(headers));
  if (mHeaderCallback != nullptr) mHeaderCallback(mHeaderData, context);
}

void EncryptedDownloaderNotifier::onError(const uint8_t* data, uint32_t length, uint32_t status,
                                          const std::string& statusText, void* context) {
  if (mFailed) return;
  if (data != nullptr) {
    // A piece of an error response's body: the host gets it whole, with the
    // status, once the download has completed. A body past what a buffer
    // holds is cut there.
    if (!mErrorResponse) {
      mErrorResponse = true;
      mErrorStatus = status;
      mErrorText = statusText;
    }
    mErrorBody.append(data, length);
    return;
  }
  // A failure without data. An error response that then fails (cut short,
  // cancelled) is still that one failure.
  if (mErrorResponse) {
    reportErrorResponse(context);
  } else {
    reportFailure(nullptr, 0, status, statusText, context);
  }
}

void EncryptedDownloaderNotifier::onRecv(const uint8_t* data, uint32_t length, void* context) {
  if (mFailed || mErrorResponse || mCodec == nullptr || length == 0) return;
  if (mPassing) {
    if (!handResource(data, length, context)) reportParseFailure(context);
    return;
  }
  if (!mDecoder) {
    if (!mBuffer.append(data, length)) {
      logger()->outputString(Error,
                             "Receive resource data failed, due to it is too large({0} bytes)",
                             uint64_t{mBuffer.size()} + length);
      reportParseFailure(context);
    }
    return;
  }
  switch (mDecoder->feed(data, length)) {
    case PackedStreamDecoder::Kind::Plain:
      // What arrived while that could not be told yet goes on first.
      mPassing = true;
      if (!handResource(mDecoder->heldBytes(), mDecoder->heldSize(), context)) {
        reportParseFailure(context);
      }
      break;
    case PackedStreamDecoder::Kind::Broken:
      reportParseFailure(context);
      break;
    case PackedStreamDecoder::Kind::Undecided:
    case PackedStreamDecoder::Kind::Packed:
      break;
  }
}

void EncryptedDownloaderNotifier::onComplete(void* context) {
  if (mErrorResponse) {
    reportErrorResponse(context);
  } else if (mCodec == nullptr) {
    reportParseFailure(context);
  } else if (!mFailed && mDecoder) {
    finishUnbuffered(context);
  } else if (!mFailed) {
    // The reader lends the buffer; an empty body is read as 0 bytes.
    static uint8_t empty = 0;
    uint8_t* bytes = mBuffer.size() > 0 ? mBuffer.data() : &empty;
    RefPtr<IStreamReader> reader =
        getFactory()->createStreamReaderFromMemory(bytes, mBuffer.size(), false);
    onFinish(reader.get(), context);
  }
  endDownload();
}

const std::string& EncryptedDownloaderNotifier::getHeaderData() {
  return mHeaderData;
}

void EncryptedDownloaderNotifier::expectLength(uint64_t length) {
  if (mDecoder) mDecoder->expectSize(length);
}

bool EncryptedDownloaderNotifier::onParseResourceData(IStreamReader* data, void* context) {
  if (data == nullptr || mCodec == nullptr) return false;
  const uint8_t* bytes = data->getBuffer();
  const uint32_t size = data->getSize();
  // Data whose first block is a well-formed block is a packed stream, read
  // as such or not at all; anything else is plain data.
  if (!mCodec->startsPacked(bytes, size)) return handResource(bytes, size, context);
  // The stream is walked once, for both reads.
  std::vector<BlockHeaderInfo> headers;
  if (!mCodec->walkEncryptedResource(data, &headers)) {
    logger()->outputString(
        Error, "Get decrypted resource data failed, due to it is not a whole encrypted resource");
    return false;
  }

  // Both are read before the host hears of either: a packed stream whose
  // content does not decrypt is no resource, and its contract is not handed
  // over either (as when the stream is read as it arrives).
  RefPtr<IStreamReader> contract;
  if (mExternalDataCallback != nullptr) {
    contract = mCodec->decryptExternalDataFromWalk(data, headers);
    if (!contract) {
      logger()->outputString(Error,
                             "Get decrypted resource data failed, due to no any external data");
      return false;
    }
  }
  RefPtr<IStreamReader> resource = mCodec->decryptResourceFromWalk(data, headers);
  if (!resource) return false;
  // A short contract is copied to the stack of this frame, which hands the
  // resource over as well: the copy is wiped as soon as the contract
  // callback returns, so none of it is left while the host takes the
  // resource.
  uint8_t stackBytes[kStackContractBytes];
  if (contract && !handExternalData(contract.get(), stackBytes, context)) return false;
  return handResource(resource->getBuffer(), resource->getSize(), context);
}

void EncryptedDownloaderNotifier::onFinish(IStreamReader* data, void* context) {
  if (!onParseResourceData(data, context)) reportParseFailure(context);
}

void EncryptedDownloaderNotifier::finishUnbuffered(void* context) {
  if (mPassing) return;
  switch (mDecoder->finish()) {
    case PackedStreamDecoder::Kind::Plain: {
      // Nothing arrived (an empty resource, as buffered), or the stream ended
      // before plain data could be told from a packed stream.
      static const uint8_t empty = 0;
      const uint8_t* held = mDecoder->heldSize() > 0 ? mDecoder->heldBytes() : &empty;
      if (!handResource(held, mDecoder->heldSize(), context)) reportParseFailure(context);
      return;
    }
    case PackedStreamDecoder::Kind::Packed:
      break;
    default:
      reportParseFailure(context);
      return;
  }
  if (mExternalDataCallback != nullptr) {
    if (!mDecoder->hasExternalData()) {
      logger()->outputString(Error,
                             "Get decrypted resource data failed, due to no any external data");
      reportParseFailure(context);
      return;
    }
    if (!mExternalDataCallback(mDecoder->externalData(), mDecoder->externalDataSize(), context)) {
      reportParseFailure(context);
      return;
    }
  }
  if (!handResource(mDecoder->content(), mDecoder->contentSize(), context)) {
    reportParseFailure(context);
  }
}

bool EncryptedDownloaderNotifier::handExternalData(IStreamReader* contract, uint8_t* stackBytes,
                                                   void* context) {
  const uint32_t size = contract->getSize();
  uint8_t* bytes = stackBytes;
  if (size >= kStackContractBytes) {
    bytes = static_cast<uint8_t*>(Memory::getInstance().allocate(size, __FILE__, __LINE__));
    if (bytes == nullptr) {
      logger()->outputString(
          Error, "Get decrypted resource data failed, due to cannot allocate {0} bytes", size);
      return false;
    }
  }
  // The masked reader hands out the plain bytes; the copy is wiped whole
  // before its memory goes.
  contract->seek(0, Begin);
  const bool read = contract->readBuffer(bytes, size) == size;
  const bool accepted = read && mExternalDataCallback(bytes, size, context);
  wipeBytes(bytes, size);
  if (bytes != stackBytes) Memory::getInstance().release(bytes, __FILE__, __LINE__);
  return accepted;
}

bool EncryptedDownloaderNotifier::handResource(const uint8_t* data, uint32_t length,
                                               void* context) {
  return mResourceDataCallback == nullptr || mResourceDataCallback(data, length, context);
}

void EncryptedDownloaderNotifier::reportFailure(const uint8_t* data, uint32_t length,
                                                uint32_t status, const std::string& text,
                                                void* context) {
  if (mFailed) return;
  mFailed = true;
  if (mErrorCallback != nullptr) mErrorCallback(data, length, status, text, context);
}

void EncryptedDownloaderNotifier::reportParseFailure(void* context) {
  reportFailure(nullptr, 0, 200, kParseFailed, context);
}

void EncryptedDownloaderNotifier::reportErrorResponse(void* context) {
  // An empty body is told with no data, as the downloader tells a failure.
  const uint8_t* body = mErrorBody.size() > 0 ? mErrorBody.data() : nullptr;
  reportFailure(body, mErrorBody.size(), mErrorStatus, mErrorText, context);
}

void EncryptedDownloaderNotifier::endDownload() {
  mFailed = false;
  mPassing = false;
  mErrorResponse = false;
  mErrorStatus = 0;
  mErrorText.clear();
  // Error bodies are rare: their memory does not wait for the next one.
  mErrorBody.release();
  if (mDecoder) mDecoder->reset();
  // The memory stays for the next download; it goes with the notifier.
  mBuffer.clear();
}

}  // namespace ORNEL
