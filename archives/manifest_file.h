// "manifest.json": the manifest's JSON text, RC4-enciphered whole with the
// archive key, with no header. The encrypted archive reads it when it opens
// and rewrites it after every change. Two writers of one path at once would
// share its temporary file, so callers serialise them (the archive's
// manifest write lock).
#pragma once

#include <cstdint>
#include <string>

namespace ORNEL {

class ICrypto;
class IManifest;

// The deepest manifest directory (the root "." at depth 0) whose items the
// JSON reader still reads back: it takes at most 1000 arrays and objects
// nested in one another, and the item objects of a directory at depth d are
// nested 2d + 3 deep.
inline constexpr uint32_t kMaxManifestDirectoryDepth = 498;

// Reads path whole, deciphers it in one pass and loads it with fromJSON. A
// missing file or a file of length 0 leaves the manifest unchanged and
// succeeds. A file that cannot be read, and text that fromJSON refuses, are
// reported here with one "Error" line, each with its own cause.
bool readManifestFile(IManifest* manifest, ICrypto* crypto, const std::string& path);

// Replaces path atomically with the manifest's enciphered JSON text: the
// text goes to path + ".tmp" first, and only a complete, flushed copy is
// renamed over path. On failure the old file stays as it was, and the
// reason is logged as an "Error" line.
bool writeManifestFile(IManifest* manifest, ICrypto* crypto, const std::string& path);
// The same for a text taken from a manifest earlier (a snapshot), which is
// enciphered in place.
bool writeManifestText(std::string& text, ICrypto* crypto, const std::string& path);

}  // namespace ORNEL
