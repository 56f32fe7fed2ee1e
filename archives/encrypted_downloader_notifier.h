// The download notifier that hands an encrypted resource to the host
// decrypted: the contract first, then the resource.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archives/block_format.h"
#include "archives/downloader_notifier_template.h"
#include "archives/encrypted_downloader_notifier_interface.h"
#include "archives/encrypted_file_archive_interface.h"
#include "archives/packed_stream_decoder.h"
#include "archives/tracked_buffer.h"
#include "framework/factory_interface.h"
#include "framework/ref_ptr.h"

namespace ORNEL {

// Made by the factory; owned through its references (the downloader holds
// one per request). Serves one download at a time: everything it knows of a
// download is forgotten once the download completes, but its buffers stay,
// as large as the largest download so far, until the notifier goes (fresh
// memory costs a page fault per page first written). Not thread-safe: it
// runs on the request thread, or on one host thread that feeds it.
//
// It reads with the codec of the archive it is given (an archive the
// factory made). Buffered, it gathers the body and reads it when the
// download completes. Unbuffered, it takes a packed stream apart as the
// bytes arrive (PackedStreamDecoder) and hands the result over when the
// download completes; data that is not a packed stream passes through chunk
// by chunk, from the chunk where that is known on: where the first block's
// header would lie, or from the first chunk when the downloader has told
// the response's length and that place lies beyond it. Either way a
// download whose first block is a well-formed block is a packed stream: if
// it then does not read, the host gets one "Parse resource data failed" and
// no data. An empty body is an empty resource, in both modes.
//
// A packed stream, and any buffered download, reaches the host only once the
// download has completed, and never when it failed (onError before
// onComplete). Unbuffered plain data is streamed instead: its pieces reach
// the resource callback before the transfer's outcome is known, and a
// transfer that then fails is told afterwards, by one error callback after
// those pieces. A host streaming plain data trusts it only after onComplete
// (which the downloader's waitForComplete or complete-task callback tells
// it of) with no error callback before it.
//
// A failed download reaches the host as one error callback, however many
// times and ways the downloader reports it, and nothing reaches the host
// after it. An error response (a status of 400 or more), which the
// downloader hands over chunk by chunk, is gathered and told when the
// download completes: its status, its text and its whole body (as far as it
// came, when the transfer then fails). A failure without a response body is
// told as it comes, with no data; a download that does not read, as "Parse
// resource data failed" with status 200.
class EncryptedDownloaderNotifier : public TDownloaderNotifier<IEncryptedDownloaderNotifier> {
 public:
  EncryptedDownloaderNotifier(bool buffered, IEncryptedFileArchive* archive,
                              DownloadHeaderCallback headerCallback,
                              DownloadDataCallback externalDataCallback,
                              DownloadDataCallback resourceDataCallback,
                              DownloadErrorCallback errorCallback);
  ~EncryptedDownloaderNotifier() override;

  void onHeader(const std::string& headers, void* context) override;
  void onError(const uint8_t* data, uint32_t length, uint32_t status, const std::string& statusText,
               void* context) override;
  void onRecv(const uint8_t* data, uint32_t length, void* context) override;
  void onComplete(void* context) override;
  const std::string& getHeaderData() override;

  // The length of the body the download will bring, as its response
  // announces it, told before its first chunk (HttpDownloader does).
  void expectLength(uint64_t length);

  // The whole download in data, read through the archive: the contract and
  // the resource to their callbacks. False when it does not read.
  bool onParseResourceData(IStreamReader* data, void* context);
  // onParseResourceData, and the error callback when it fails.
  void onFinish(IStreamReader* data, void* context);

 private:
  // Unbuffered: hands a finished stream on, or reports why it cannot.
  void finishUnbuffered(void* context);
  // Calls the external data callback with a copy of the contract, wiped
  // after: in stackBytes (16384 bytes of the caller's stack) when it fits,
  // else in a block of the memory tracker, given back at once. False when the
  // callback refuses it.
  bool handExternalData(IStreamReader* contract, uint8_t* stackBytes, void* context);
  bool handResource(const uint8_t* data, uint32_t length, void* context);
  // Tells the host that the download failed, unless it has been told: one
  // error callback per download, whatever follows from the first failure.
  void reportFailure(const uint8_t* data, uint32_t length, uint32_t status, const std::string& text,
                     void* context);
  void reportParseFailure(void* context);
  // The error response gathered so far, with its status and text.
  void reportErrorResponse(void* context);
  // Forgets the download.
  void endDownload();

  // Keeps the archive, and with it the ciphers of its codec, alive.
  RefPtr<IEncryptedFileArchive> mArchive;
  const BlockCodec* mCodec = nullptr;  // the archive's; null: every download fails
  DownloadHeaderCallback mHeaderCallback;
  DownloadDataCallback mExternalDataCallback;
  DownloadDataCallback mResourceDataCallback;
  DownloadErrorCallback mErrorCallback;
  std::string mHeaderData;

  TrackedBuffer mBuffer;                          // buffered: the body so far
  std::unique_ptr<PackedStreamDecoder> mDecoder;  // unbuffered
  bool mFailed = false;   // the host has been told of a failure: nothing more goes out
  bool mPassing = false;  // unbuffered plain data: chunks go on as they arrive
  // An error response (status 400 or more) whose body is being gathered, in
  // either mode, to be told once: its status, text and body.
  bool mErrorResponse = false;
  uint32_t mErrorStatus = 0;
  std::string mErrorText;
  TrackedBuffer mErrorBody;
};

}  // namespace ORNEL
