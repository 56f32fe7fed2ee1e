#include "framework/json_markup.h"

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "cJSON.h"  // the library's own copy
#include "framework/entry_points.h"
#include "framework/json_markup_node.h"
#include "framework/memory.h"
#include "framework/process_objects.h"
#include "framework/stream_interface.h"
#include "framework/thread_lock.h"

namespace ORNEL {
namespace {

constexpr uint32_t kSizeFailed = 0xFFFFFFFF;

cJSON_Hooks _hooks = {JSONMarkup::trackedAllocate, JSONMarkup::trackedRelease};

// cJSON keeps the place of the last parse error in one process-wide variable
// that every parse writes, so documents on different threads parse one at a
// time. While it is held only the tracker's lock is taken (by the hooks).
ThreadLock& parseLock() {
  static std::atomic<ThreadLock*> lock{nullptr};
  return madeOnFirstUse(lock);
}

// Every item of the subtree below and including top, without recursion, so a
// deep tree cannot exhaust the stack.
std::unordered_set<const cJSON*> collectSubtree(const cJSON* top) {
  std::unordered_set<const cJSON*> items;
  std::vector<const cJSON*> pending{top};
  while (!pending.empty()) {
    const cJSON* item = pending.back();
    pending.pop_back();
    items.insert(item);
    for (const cJSON* sub = item->child; sub != nullptr; sub = sub->next) pending.push_back(sub);
  }
  return items;
}

}  // namespace

JSONMarkup::JSONMarkup() = default;

JSONMarkup::JSONMarkup(cJSON* adoptedRoot) : mRoot(adoptedRoot) {}

JSONMarkup::~JSONMarkup() {
  // Every view holds a reference, so none is left to clear here.
  cJSON_Delete(mRoot);
}

PassRefPtr<IMarkupNode> JSONMarkup::getRoot() {
  if (mRoot == nullptr) {
    mRoot = cJSON_CreateObject();
    if (mRoot == nullptr) {
      logger()->outputString(Error, "Create JSON object failed: out of memory");
      return nullptr;
    }
  }
  return PassRefPtr<IMarkupNode>(new JSONMarkupNode(this, mRoot));
}

AString JSONMarkup::toText() {
  PassRefPtr<IMarkupNode> root = getRoot();
  return root ? root->toText() : AString(AString::cNull);
}

bool JSONMarkup::parse(IStreamReader* reader) {
  if (reader == nullptr) return false;
  const uint32_t size = reader->getSize();
  if (size == 0) {
    logger()->outputString(Error, "Parse JSON failed: the text is empty");
    return false;
  }
  if (size == kSizeFailed) {
    logger()->outputString(Error, "Parse JSON failed: the stream has no readable size");
    return false;
  }
  // The extra byte ends the text for cJSON; it is computed in 64 bits so the
  // largest sizes cannot wrap.
  std::unique_ptr<char[]> text(new (std::nothrow) char[uint64_t{size} + 1]);
  if (!text) {
    logger()->outputString(Error, "Parse JSON failed: no memory for {0} bytes", size);
    return false;
  }
  const uint32_t read = reader->readBuffer(text.get(), size);
  if (read != size) {
    logger()->outputString(Error, "Parse JSON failed: read {0} of {1} bytes", read, size);
    return false;
  }
  text[size] = '\0';

  deleteRoot();
  mRoot = parseStrict(text.get(), size);
  return mRoot != nullptr;
}

void JSONMarkup::init() {
  cJSON_InitHooks(&_hooks);
}

void* JSONMarkup::trackedAllocate(size_t count) {
  // cJSON asks in size_t; the tracker counts in 32 bits. A request that does
  // not fit is refused rather than cut down to a smaller block, and cJSON
  // treats the null as running out of memory.
  if (count > UINT32_MAX) return nullptr;
  return Memory::getInstance().allocate(static_cast<uint32_t>(count), nullptr, 0);
}

void JSONMarkup::trackedRelease(void* block) {
  Memory::getInstance().release(block, nullptr, 0);
}

cJSON* JSONMarkup::parseStrict(const char* text, size_t length) {
  const char* end = nullptr;
  // The length given to cJSON counts the terminating NUL, which it requires
  // right after the value (and its trailing whitespace).
  cJSON* parsed;
  {
    ThreadLock::Guard guard(parseLock());
    parsed = cJSON_ParseWithLengthOpts(text, length + 1, &end, true);
  }
  // A NUL inside the text would otherwise end it early and hide what follows.
  if (parsed != nullptr && end != text + length) {
    cJSON_Delete(parsed);
    parsed = nullptr;
  }
  if (parsed == nullptr) {
    const size_t offset = (end != nullptr && end >= text) ? static_cast<size_t>(end - text) : 0;
    logger()->outputString(Error, "Parse JSON failed near byte {0} of {1}", offset, length);
  }
  return parsed;
}

void JSONMarkup::track(cJSON** slot) {
  mViews.insert(slot);
}

void JSONMarkup::untrack(cJSON** slot) {
  mViews.erase(slot);
}

void JSONMarkup::deleteItem(cJSON* detached) {
  if (detached == nullptr) return;
  if (!mViews.empty()) {
    const std::unordered_set<const cJSON*> gone = collectSubtree(detached);
    for (cJSON** slot : mViews) {
      if (gone.count(*slot) != 0) *slot = nullptr;
    }
  }
  cJSON_Delete(detached);
}

void JSONMarkup::deleteRoot() {
  for (cJSON** slot : mViews) *slot = nullptr;
  cJSON_Delete(mRoot);
  mRoot = nullptr;
}

}  // namespace ORNEL
