// A JSON document over a cJSON tree.
#pragma once

#include <cstddef>
#include <unordered_set>

#include "framework/markup_interface.h"
#include "framework/object_template.h"

struct cJSON;

namespace ORNEL {

class IStreamReader;

// Owns its cJSON tree and deletes it when the last reference goes. Every node
// and attribute handed out holds a reference to its document, so the tree
// outlives its views; a view whose item is removed from the tree (or replaced
// by a new parse) is cleared and from then on behaves as if it found nothing.
// Not safe to share: a document and all its views, including releasing a
// view, are used by one thread at a time. Separate documents may be used on
// separate threads; their parses take one process-wide lock, because cJSON
// records parse errors in a process-wide variable.
class JSONMarkup : public TObject<IMarkupObject> {
 public:
  // An empty document; getRoot makes an empty object on demand.
  JSONMarkup();
  // Takes over a tree that belongs to no other document.
  explicit JSONMarkup(cJSON* adoptedRoot);
  JSONMarkup(const JSONMarkup&) = delete;
  JSONMarkup& operator=(const JSONMarkup&) = delete;
  ~JSONMarkup() override;

  PassRefPtr<IMarkupNode> getRoot() override;
  AString toText() override;

  // Replaces the document with the reader's bytes, from its current position
  // to the end. The text must be exactly one JSON value. A null, empty or
  // unreadable reader leaves the document as it was; text that does not
  // parse leaves it empty. Returns whether a tree was parsed.
  bool parse(IStreamReader* reader);

  // Routes every allocation of the library's cJSON through the memory
  // tracker. The library compiles its own copy of cJSON, so this touches no
  // other copy in the process (a host's own cJSON keeps its allocator). Runs
  // at start-up, before any tree exists; running it again changes nothing.
  static void init();
  // The two hooks: blocks of the memory tracker; a request that does not fit
  // in 32 bits is refused (null).
  static void* trackedAllocate(size_t count);
  static void trackedRelease(void* block);

  // Parses text (length bytes, without the NUL that must follow them) as
  // exactly one JSON value: nothing but whitespace may come after it.
  // Returns null, with an Error line, when it does not.
  static cJSON* parseStrict(const char* text, size_t length);

  // Views keep the address of their item pointer here, so that removing an
  // item can clear every view of it or of anything below it.
  void track(cJSON** slot);
  void untrack(cJSON** slot);
  // Clears the views of detached and of its sub-items, then deletes it.
  // detached must already be out of every list.
  void deleteItem(cJSON* detached);

 private:
  void deleteRoot();

  cJSON* mRoot = nullptr;
  std::unordered_set<cJSON**> mViews;
};

}  // namespace ORNEL
