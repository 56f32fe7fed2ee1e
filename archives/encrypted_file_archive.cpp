#include "archives/encrypted_file_archive.h"

#include "framework/entry_points.h"
#include "framework/factory_interface.h"

namespace ORNEL {

EncryptedFileArchive::EncryptedFileArchive(const std::string& root, const Options& options)
    : TArchive(root), mFlags(options.flags) {
  if (options.key && options.keyLength != 0) {
    mKey.assign(options.key, options.key + options.keyLength);
  }
  if (options.externalData && options.externalDataLength != 0) {
    mExternalData.assign(options.externalData, options.externalData + options.externalDataLength);
  }
  mHeaderCrypto = getFactory()->createXORCrypto(genXORKey(options));
  mDataCrypto = getFactory()->createRC4Crypto(mKey.data(), static_cast<uint32_t>(mKey.size()));
}

EncryptedFileArchive::~EncryptedFileArchive() = default;

}  // namespace ORNEL
