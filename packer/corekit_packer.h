/* The packer's exported interface: plain functions with unmangled names,
 * callable from C and from any language that can call a shared library.
 *
 * Objects cross this interface as opaque handles. Every function answers a
 * null handle or a null pointer argument with null, 0 or false, and the free
 * functions ignore null. Inputs (names, paths, contract bytes, packed bytes)
 * are read during the call and stay the caller's; what a function hands out
 * belongs to the caller until it is given to the free function named beside
 * it. Functions that take a contract packer may be called from several
 * threads at once with the same packer; a contract handle is used by one
 * thread at a time. */
#ifndef COREKIT_PACKER_H
#define COREKIT_PACKER_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
namespace ORNEL {
class IResourceContractPacker;
class IResourcePacker;
class IStreamReader;
template <class T>
struct MemPtr;
}  // namespace ORNEL
/* The same handles, seen as the framework's own types from C++. */
typedef ORNEL::IResourceContractPacker CorekitContractPacker;
typedef ORNEL::IResourcePacker CorekitResourcePacker;
typedef ORNEL::IStreamReader CorekitStreamReader;
typedef ORNEL::MemPtr<unsigned char> CorekitPackedStream;
#else
/* A contract packer: serves the resources of one encrypted resource tree. */
typedef struct CorekitContractPacker CorekitContractPacker;
/* A stream of packed (still encrypted) resource bytes. */
typedef struct CorekitStreamReader CorekitStreamReader;
/* A resource packer, driven from C++ through its ORNEL::IResourcePacker
 * operations only. */
typedef struct CorekitResourcePacker CorekitResourcePacker;
/* The packed (encrypted) bytes of a memory buffer, read through
 * getStreamSize and getStreamBufferData. */
typedef struct CorekitPackedStream CorekitPackedStream;
#endif

/* A resource re-packed with a contract, with the contract read back from it. */
typedef struct ResourceContract ResourceContract;

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Packing functions ------------------------------------------------- */
/* Block counts: maxBlocks is the number of blocks of each encrypted resource,
 * fake blocks included; maxFakeBlocks, below it, the number of fake blocks.
 * contractData (contractSize bytes, or null and 0 for none) is appended to
 * every resource as its contract. Paths are neither null nor empty. */

/* Encrypts the file srcFile into the one file dstFile (no manifest) on the
 * calling thread; false on failure or when a block count is 0. Frees nothing. */
bool buildFileFromPathInSingleFileMode(const char* srcFile, const char* dstFile,
                                       const uint8_t* contractData, uint32_t contractSize,
                                       uint32_t maxBlocks, uint32_t maxFakeBlocks);

/* The same with both paths in UTF-8; false for text that is not valid UTF-8. */
bool buildFileFromPathInSingleFileModeUtf8(const char* srcFile, const char* dstFile,
                                           const uint8_t* contractData, uint32_t contractSize,
                                           uint32_t maxBlocks, uint32_t maxFakeBlocks);

/* Packs the directory tree srcPath into the encrypted resource tree dstPath
 * and returns when every file is done and the tree's manifest is on disk.
 * includeExts and excludeExts are lists of extensions without the dot,
 * separated by ";" and case-sensitive: includeExts null encrypts every file;
 * "*" every file but the excluded extensions; any other list its extensions
 * minus the excluded ones. Files not encrypted are copied plainly. singleFile
 * stores each resource as one file instead of one file per block. A tree
 * already at dstPath is packed over: each file packed again replaces its
 * earlier version, in either storage form. Every file that can be packed is
 * packed; the answer is false when any file failed (one "Error" line in the
 * log for each, naming it; the tree keeps serving that file's earlier
 * version, if any, and holds nothing of the failed one), and when the source
 * cannot be listed or the tree cannot be made. Frees nothing. */
bool buildPackFromPath(const char* srcPath, const char* dstPath, const uint8_t* contractData,
                       uint32_t contractSize, uint32_t maxBlocks, uint32_t maxFakeBlocks,
                       const char* includeExts, const char* excludeExts, bool singleFile);

/* The same with both paths in UTF-8; false for text that is not valid UTF-8. */
bool buildPackFromPathUtf8(const char* srcPath, const char* dstPath, const uint8_t* contractData,
                           uint32_t contractSize, uint32_t maxBlocks, uint32_t maxFakeBlocks,
                           const char* includeExts, const char* excludeExts, bool singleFile);

/* A new resource packer with one reference, for C++ hosts that drive it
 * through ORNEL::IResourcePacker; freed by its release operation. */
CorekitResourcePacker* createResourcePacker(void);

/* Sends the log to the file at path (created with its directories,
 * truncated); false, keeping the current log, when it cannot be created. */
bool enableFileLogger(const char* path);

/* The size bytes at data packed into an encrypted resource in memory, or null
 * (also for null data with a size, and for a result that would be a single
 * block: maxFakeBlocks 0, no contract and fewer bytes than blocks). Free with
 * freeStream. */
CorekitPackedStream* encryptStream(const uint8_t* data, uint32_t size, const uint8_t* contractData,
                                   uint32_t contractSize, uint32_t maxBlocks,
                                   uint32_t maxFakeBlocks);

/* Frees what encryptStream returned: 1, or 0 for null. */
int freeStream(CorekitPackedStream* stream);

/* The 32-bit hash of the text's bytes (0 for null). */
uint32_t getHash32FromString(const char* text);

/* The packed bytes, owned by stream (null for null). */
const uint8_t* getStreamBufferData(CorekitPackedStream* stream);

/* The number of packed bytes (0 for null). */
uint32_t getStreamSize(CorekitPackedStream* stream);

/* ---- Contract functions ------------------------------------------------ */

/* A new contract packer without a tree (its services answer null or false
 * until a framework-aware host loads one). Free with freeResourceContractPacker. */
CorekitContractPacker* createResourceContractPacker(void);

/* A new contract packer over the encrypted resource tree at rootPath (a
 * missing root is created, empty), or null when the tree cannot be loaded.
 * An empty rootPath gives a packer without a tree whose stream services
 * (removeResourceContract, createResourceWithContractFromStream) work. Free
 * with freeResourceContractPacker. */
CorekitContractPacker* loadResourceContractPacker(const char* rootPath);

/* Ages the packer's file cache by elapsedMs milliseconds; call it regularly
 * while the packer is kept, or the cache keeps every file it read. */
void updateContractPacker(CorekitContractPacker* packer, uint32_t elapsedMs);

/* Releases the caller's reference; the packer lives on while contract
 * handles made from it remain. */
void freeResourceContractPacker(CorekitContractPacker* packer);

/* True when the packer's tree holds name as an encrypted resource; false for
 * plain copies, unknown names and a packer without a tree. */
bool isEncryptedResource(CorekitContractPacker* packer, const char* name);

/* A new stream over the size packed bytes at data with every contract block
 * removed, or null when the bytes are not a packed resource. Free with
 * freeResourceStream. */
CorekitStreamReader* removeResourceContract(CorekitContractPacker* packer, const uint8_t* data,
                                            uint32_t size);

/* Releases a stream that removeResourceContract returned. */
void freeResourceStream(CorekitStreamReader* stream);

/* The encrypted resource name of the packer's tree, re-packed with its blocks
 * shuffled and the contract (contractSize bytes, not 0) appended, or null.
 * Free with freeResourceContract. */
ResourceContract* createResourceWithContract(CorekitContractPacker* packer, const char* name,
                                             const uint8_t* contract, uint32_t contractSize);

/* The same for a stream of packed bytes (read from its position, which is
 * kept, so a stream may be handed over again). Free with freeResourceContract. */
ResourceContract* createResourceWithContractFromStream(CorekitContractPacker* packer,
                                                       CorekitStreamReader* packed,
                                                       const uint8_t* contract,
                                                       uint32_t contractSize);

/* The re-packed, still encrypted bytes, owned by the handle (null for null). */
const uint8_t* getResourceDataWithContract(ResourceContract* handle);

/* The number of re-packed bytes (0 for null). */
uint32_t getResourceSizeWithContract(ResourceContract* handle);

/* The contract decrypted back out of the re-packed bytes, owned by the
 * handle; the same pointer on every call; null when there is none. */
const uint8_t* getResourceContractData(ResourceContract* handle);

/* The size of that contract (0 when there is none). */
uint32_t getResourceContractSize(ResourceContract* handle);

/* Frees the handle, its bytes and its contract (overwritten first), and
 * releases its reference to the packer. */
void freeResourceContract(ResourceContract* handle);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif /* COREKIT_PACKER_H */
