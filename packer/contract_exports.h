// What the contract exports offer framework-aware hosts beyond the plain
// interface of "packer/corekit_packer.h": the contract handle's record and
// the reading of a contract out of a packed file.
#pragma once

#include "framework/mem_ptr.h"
#include "framework/ref_ptr.h"
#include "framework/stream_interface.h"
#include "packer/corekit_packer.h"
#include "packer/resource_contract_packer_interface.h"

// A resource re-packed with a contract, kept alive for a host that can only
// hold pointers. A plain heap record made by createResourceWithContract or
// createResourceWithContractFromStream and deleted by freeResourceContract.
// It holds a reference to its packer, so the packer may be freed first. No
// lock: the first contract getter fills it, so one thread at a time.
struct ResourceContract {
  // The contract packer that made the resource.
  ORNEL::RefPtr<ORNEL::IResourceContractPacker> packer;
  // The contract read back, made by the first getResourceContractData; its
  // bytes are overwritten before they are freed.
  ORNEL::MemPtr<unsigned char> contractBytes;
  // The contract decrypted out of resourceStream (XOR-masked), made on demand.
  ORNEL::RefPtr<ORNEL::IStreamReader> contractStream;
  // The re-packed resource: an owning memory stream of packed bytes.
  ORNEL::RefPtr<ORNEL::IStreamReader> resourceStream;
};

// The contract of the packed stream stored in the file at path, as an
// XOR-masked memory stream; null for a null or empty path, a file that does
// not open, or a stream without a contract.
ORNEL::RefPtr<ORNEL::IStreamReader> readContractFromFile(const char* path);
