// The packer's exported contract functions.

#include "packer/contract_exports.h"

#include <openssl/crypto.h>

#include <new>
#include <string>

#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "packer/resource_contract_packer.h"

using ORNEL::Error;
using ORNEL::IEncryptedFileArchive;
using ORNEL::IResourceContractPacker;
using ORNEL::IStreamReader;
using ORNEL::logger;
using ORNEL::PassRefPtr;
using ORNEL::RefPtr;

namespace {

// A handle over a re-packed stream, or null when there is none.
ResourceContract* makeHandle(IResourceContractPacker* packer, PassRefPtr<IStreamReader> repacked) {
  if (!repacked) return nullptr;
  auto* handle = new (std::nothrow) ResourceContract;
  if (handle == nullptr) {
    logger()->outputString(Error, "Create resource contract failed, due to out of memory");
    return nullptr;
  }
  handle->packer = packer;
  handle->resourceStream = repacked;
  return handle;
}

// The contract read back out of the handle's re-packed stream, made on the
// first call; null when the stream carries none.
IStreamReader* contractStreamOf(ResourceContract* handle) {
  // The contract stream is made lazily, so the first getter pays for reading it. While getContract
  // answers null, the field stays null and every later call asks again.
  if (!handle->contractStream && handle->packer && handle->resourceStream) {
    handle->contractStream = handle->packer->getContract(handle->resourceStream.get());
  }
  return handle->contractStream.get();
}

// The contract is the host's secret: its plain copy does not outlive the
// handle in freed memory.
void freeContractBytes(ORNEL::MemPtr<unsigned char>& bytes) {
  // A record that holds nothing is only reset, so freeing an empty or already freed record is
  // harmless.
  if (bytes.data != nullptr) {
    OPENSSL_cleanse(bytes.data, bytes.size);
    delete[] bytes.data;
  }
  bytes.data = nullptr;
  bytes.size = 0;
}

}  // namespace

extern "C" {

CorekitContractPacker* createResourceContractPacker(void) {
  // With nothrow, a failed allocation returns null to the caller instead of throwing.
  return new (std::nothrow) ResourceContractPacker;
}

CorekitContractPacker* loadResourceContractPacker(const char* rootPath) {
  if (rootPath == nullptr) return nullptr;
  IResourceContractPacker* packer = createResourceContractPacker();
  if (packer == nullptr) return nullptr;
  // A packer whose tree fails to load is released here, so the caller only ever receives a loaded
  // packer or null.
  if (!packer->loadArchive(rootPath)) {
    packer->release();
    return nullptr;
  }
  return packer;
}

void updateContractPacker(CorekitContractPacker* packer, uint32_t elapsedMs) {
  if (packer != nullptr) packer->update(elapsedMs);
}

void freeResourceContractPacker(CorekitContractPacker* packer) {
  if (packer != nullptr) packer->release();
}

bool isEncryptedResource(CorekitContractPacker* packer, const char* name) {
  // An empty name is refused like a null one.
  if (packer == nullptr || name == nullptr || *name == '\0') return false;
  // A packer without a tree answers null here, which makes the result false. The RefPtr keeps the
  // archive alive for the lookup.
  RefPtr<IEncryptedFileArchive> archive = packer->getArchive();
  return archive && archive->isEncryptedResource(std::string(name));
}

CorekitStreamReader* removeResourceContract(CorekitContractPacker* packer, const uint8_t* data,
                                            uint32_t size) {
  if (packer == nullptr || data == nullptr || size == 0) return nullptr;
  // The reader only lends the caller's bytes to the packer for this call.
  RefPtr<IStreamReader> packed =
      getFactory()->createStreamReaderFromMemory(const_cast<uint8_t*>(data), size, false);
  if (!packed) return nullptr;
  // leakRef hands the returned stream's reference to the caller, who gives it back through
  // freeResourceStream.
  return packer->removeResourceContract(packed.get()).leakRef();
}

void freeResourceStream(CorekitStreamReader* stream) {
  if (stream != nullptr) stream->release();
}

ResourceContract* createResourceWithContract(CorekitContractPacker* packer, const char* name,
                                             const uint8_t* contract, uint32_t contractSize) {
  if (packer == nullptr || name == nullptr || contract == nullptr || contractSize == 0) {
    return nullptr;
  }
  // makeHandle turns a failed re-pack into a null handle.
  return makeHandle(packer, packer->repackResource(std::string(name), contract, contractSize));
}

ResourceContract* createResourceWithContractFromStream(CorekitContractPacker* packer,
                                                       CorekitStreamReader* packed,
                                                       const uint8_t* contract,
                                                       uint32_t contractSize) {
  if (packer == nullptr || packed == nullptr || contract == nullptr || contractSize == 0) {
    return nullptr;
  }
  return makeHandle(packer, packer->repackResource(packed, contract, contractSize));
}

const uint8_t* getResourceDataWithContract(ResourceContract* handle) {
  if (handle == nullptr || !handle->resourceStream) return nullptr;
  return handle->resourceStream->getBuffer();
}

uint32_t getResourceSizeWithContract(ResourceContract* handle) {
  if (handle == nullptr || !handle->resourceStream) return 0;
  return handle->resourceStream->getSize();
}

const uint8_t* getResourceContractData(ResourceContract* handle) {
  if (handle == nullptr) return nullptr;
  IStreamReader* contract = contractStreamOf(handle);
  if (contract == nullptr) return nullptr;
  // Once the bytes are filled, later calls return the same cached pointer without reading again.
  if (handle->contractBytes.data != nullptr) return handle->contractBytes.data;

  freeContractBytes(handle->contractBytes);
  const uint32_t size = contract->getSize();
  // An empty contract allocates nothing and returns null, and the next call checks again.
  if (size == 0) return nullptr;
  auto* bytes = new (std::nothrow) unsigned char[size];
  if (bytes == nullptr) {
    logger()->outputString(Error, "Get resource contract failed, due to out of memory");
    return nullptr;
  }
  // Peeking from offset 0 reads the whole contract, unmasked, wherever the
  // stream's position is, and leaves the position alone.
  handle->contractBytes.data = bytes;
  // The record is filled before the read so that a failed read is overwritten and freed by
  // freeContractBytes. That failure leaves data null, so a later call retries.
  handle->contractBytes.size = size;
  if (contract->peekBuffer(bytes, size, 0) != size) {
    freeContractBytes(handle->contractBytes);
    logger()->outputString(Error, "Get resource contract failed, due to a short read");
    return nullptr;
  }
  return bytes;
}

uint32_t getResourceContractSize(ResourceContract* handle) {
  if (handle == nullptr) return 0;
  IStreamReader* contract = contractStreamOf(handle);
  // The size comes from the stream, not from the cached bytes. It can therefore be, for example,
  // 16 even when getResourceContractData returned null for lack of memory.
  return contract != nullptr ? contract->getSize() : 0;
}

void freeResourceContract(ResourceContract* handle) {
  if (handle == nullptr) return;
  // Assigning null releases the handle's references to both streams before the plain contract copy
  // is overwritten and freed.
  handle->resourceStream = nullptr;
  handle->contractStream = nullptr;
  freeContractBytes(handle->contractBytes);
  // Dropping the packer reference last lets the packer outlive its caller's reference until every
  // handle made from it is freed.
  handle->packer = nullptr;
  delete handle;
}

}  // extern "C"

RefPtr<IStreamReader> readContractFromFile(const char* path) {
  // Null and empty paths give null before any file is opened.
  if (path == nullptr || *path == '\0') return nullptr;
  RefPtr<IStreamReader> file = getFactory()->createStreamReaderFromFile(path);
  if (!file) return nullptr;
  // A memory-only archive: it reads streams and needs no tree.
  RefPtr<IEncryptedFileArchive> archive =
      getFactory()->createEncryptedFileArchive("", ResourceContractPacker::archiveOptions());
  if (!archive) return nullptr;
  // The result is null when the file's stream carries no contract.
  return archive->loadResourceExternalDataFromStream(file.get());
}
