/*
 * Tests a resource packer that turns a source directory into a packed tree of encrypted block
 * files, plain copies and a manifest. Each test writes a source tree in a temporary directory,
 * builds a configuration with makeConfig, runs startInBackground and then waitForComplete, and
 * reads the result back through an encrypted archive opened with openTree. RecordingNotifier keeps
 * every callback, with the name of the thread it came on, so the tests can check both the order of
 * start, progress and complete and who delivered them, directly on pool threads or deferred
 * through update. Logged errors are captured by the fixture's ScopedCapture and matched by text,
 * and failures are counted through getFailedFilesNumber. The last tests call the packer's static
 * helpers directly and run many short runs to check release.
 */
#include "packer/resource_packer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "archives/encrypted_file_archive_interface.h"
#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "framework/object_template.h"
#include "framework/ref_ptr.h"
#include "generated/resource_key.h"
#include "packer/resource_packer_worker.h"
#include "support/capturing_logger.h"
#include "support/encrypted_archives.h"
#include "support/file_faults.h"
#include "support/platform_skips.h"
#include "support/streams.h"
#include "support/temp_dir.h"
#include "support/thread_names.h"

namespace {

namespace fs = std::filesystem;

using corekit_test::currentThreadName;
using corekit_test::exists;
using corekit_test::FileFault;
using corekit_test::fileNamed;
using corekit_test::FileOperation;
using corekit_test::InjectedFileFault;
using corekit_test::loadByName;
using corekit_test::patternBytes;
using corekit_test::readFile;
using corekit_test::ScopedCapture;
using corekit_test::ScopedWorkingDirectory;
using corekit_test::TempDir;
using corekit_test::writeFile;
using corekit_test::writeTree;
using ORNEL::IEncryptedFileArchive;
using ORNEL::IResourcePacker;
using ORNEL::IStreamReader;
using ORNEL::RefPtr;
using ORNEL::TFileFinderData;

// Ten contract bytes with no terminator, so sizeof gives 10; every configuration from makeConfig
// passes them as contractData and contractSize.
constexpr uint8_t kContract[] = {'c', 'o', 'n', 't', 'r', 'a', 'c', 't', '-', '1'};

// Records every notification with the thread it arrived on.
class RecordingNotifier : public ORNEL::TObject<ORNEL::IResourcePackerNotifier> {
 public:
  struct Event {
    std::string kind;  // "start", "progress" or "complete"
    // The progress fraction for "progress" events; start and complete record 0.
    float value;
    // Taken when the event is recorded, so it tells the test's own thread apart from the pool
    // threads and the packer's completing thread.
    std::string thread;
  };

  void onStart() override { add("start", 0.0f); }
  // The hook runs after add has released the lock, so a hook may call back into the packer, or
  // read events, without deadlocking on mMutex.
  void onProgress(float progress) override {
    add("progress", progress);
    if (mOnProgress) mOnProgress();
  }
  void onComplete() override {
    add("complete", 0.0f);
    if (mOnComplete) mOnComplete();
  }

  // Returns a copy taken under the lock, so callers can walk it while workers are still adding
  // events.
  std::vector<Event> events() {
    std::lock_guard<std::mutex> guard(mMutex);
    return mEvents;
  }
  // The kinds in order, with progress as its value ("start", "0.2", ...).
  std::vector<std::string> trace() {
    std::vector<std::string> result;
    for (const Event& event : events()) {
      // std::to_string prints a float with six decimals, for example 0.2 gives "0.200000";
      // progressText uses the same call, so expected and recorded values compare as exact strings.
      result.push_back(event.kind == "progress" ? std::to_string(event.value) : event.kind);
    }
    return result;
  }
  // The hooks are read without the lock from whichever thread delivers the notification, so the
  // tests set them before starting a run.
  void setOnProgress(std::function<void()> hook) { mOnProgress = std::move(hook); }
  void setOnComplete(std::function<void()> hook) { mOnComplete = std::move(hook); }

 private:
  // Every callback goes through here, so the vector holds the events in the order they took the
  // lock.
  void add(const char* kind, float value) {
    std::lock_guard<std::mutex> guard(mMutex);
    mEvents.push_back(Event{kind, value, currentThreadName()});
  }

  std::mutex mMutex;
  std::vector<Event> mEvents;
  std::function<void()> mOnProgress;
  std::function<void()> mOnComplete;
};

// The caller's RefPtr then decides the notifier's lifetime, ending at the end of the test's scope
// or loop iteration.
RefPtr<RecordingNotifier> makeNotifier() {
  RefPtr<RecordingNotifier> notifier(new RecordingNotifier);
  notifier->release();  // the holder keeps the only reference
  return notifier;
}

// Lets an expected trace be written as a brace list, for example trace({"start", "complete"}), and
// compared with RecordingNotifier::trace.
std::vector<std::string> trace(std::initializer_list<std::string> kinds) {
  return kinds;
}

std::string progressText(float value) {
  return std::to_string(value);
}

// The progress trace of a run of n files: start, 1/n ... n/n, complete.
std::vector<std::string> fullTrace(int n) {
  std::vector<std::string> result{"start"};
  for (int i = 1; i <= n; ++i) result.push_back(progressText(float(i) / float(n)));
  result.push_back("complete");
  return result;
}

// ".txt" files are copied, ".skip" files are left out, all others encrypted.
int32_t extensionFilter(const TFileFinderData<char>& entry, void*) {
  const std::string& name = entry.name;
  auto endsWith = [&](const std::string& tail) {
    return name.size() >= tail.size() &&
           name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
  };
  if (endsWith(".txt")) return IResourcePacker::Copy;
  if (endsWith(".skip")) return 0;
  return IResourcePacker::Encrypt;
}

// Stores every file as a plain copy, so nothing in the tree is encrypted.
int32_t copyEverything(const TFileFinderData<char>&, void*) {
  return IResourcePacker::Copy;
}
// Returns 7 for every entry; the empty-source test expects the packer to store none of the files
// and report no progress for them.
int32_t dropEverything(const TFileFinderData<char>&, void*) {
  return 7;
}

// Defaults are two workers, at most four blocks and one fake block per resource, the contract
// bytes and extensionFilter; flags keep their default. Passing threads = 1 makes the order of work
// deterministic, and 0 is used to check a refused start.
IResourcePacker::Config makeConfig(const std::string& src, const std::string& dst,
                                   uint32_t threads = 2) {
  IResourcePacker::Config config;
  config.threadCount = threads;
  config.maxBlocks = 4;
  config.maxFakeBlocks = 1;
  config.srcPath = src;
  config.dstPath = dst;
  config.contractData = kContract;
  config.contractSize = sizeof(kContract);
  config.filter = &extensionFilter;
  return config;
}

// Opens a packed tree for reading with the generated resource key. A null result means the tree
// cannot be loaded, and the tests assert on that before reading from it.
RefPtr<IEncryptedFileArchive> openTree(const std::string& root) {
  IEncryptedFileArchive::Options options{1, ORNEL::SHARE::cResourceKey,
                                         ORNEL::SHARE::cResourceKeyLength, nullptr, 0};
  return RefPtr<IEncryptedFileArchive>(getFactory()->createEncryptedFileArchive(root, options));
}

// Files below a directory, as relative paths.
std::set<std::string> filesBelow(const std::string& root) {
  std::set<std::string> result;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) result.insert(fs::relative(entry.path(), root).generic_string());
  }
  return result;
}

// mCapture is declared before mTemp, so logging is captured before the temporary directory exists
// and until after it is gone.
class ResourcePackerTest : public ::testing::Test {
 protected:
  // Three files to encrypt and two to copy.
  void writeMixedTree(const std::string& src) {
    // The names and bytes stay in mContents, and expectMixedTreePacked checks against them, so
    // this must run before that check and before any edits a test makes to mContents.
    mContents = {{"a.png", patternBytes(3000, 1)},
                 {"sub/b.png", patternBytes(17, 2)},
                 {"sub/dir/c.bin", patternBytes(70000, 3)},
                 {"d.txt", "plain text d"},
                 {"sub/e.txt", patternBytes(5000, 5)}};
    writeTree(src, mContents);
  }

  // Every resource must load back byte for byte through the archive. ".txt" names must be
  // unencrypted and also readable as plain files at dst/name, and all other names must be
  // encrypted.
  void expectMixedTreePacked(const std::string& dst) {
    RefPtr<IEncryptedFileArchive> archive = openTree(dst);
    ASSERT_TRUE(archive);
    for (const auto& [name, bytes] : mContents) {
      EXPECT_EQ(loadByName(archive.get(), name), bytes) << name;
      // For "d.txt" the length is 5 > 4 and the last four characters are ".txt", so it counts as
      // copied; a bare ".txt" would count as encrypted.
      const bool copied = name.size() > 4 && name.substr(name.size() - 4) == ".txt";
      EXPECT_EQ(archive->isEncryptedResource(name), !copied) << name;
      if (copied) {
        EXPECT_EQ(readFile(dst + "/" + name), bytes) << name;
      }
    }
  }

  ScopedCapture mCapture;
  TempDir mTemp;
  std::map<std::string, std::string> mContents;
};

TEST_F(ResourcePackerTest, DirectNotificationsArriveInOrderOnThePoolThreads) {
  writeMixedTree(mTemp.file("src"));
  RefPtr<RecordingNotifier> notifier = makeNotifier();
  ResourcePacker packer;
  ASSERT_TRUE(packer.startInBackground(makeConfig(mTemp.file("src"), mTemp.file("out")),
                                       notifier.get(), nullptr));
  packer.waitForComplete();
  packer.waitForComplete();  // the run was waited for: returns at once

  // Five files give start, five progress values 0.2 to 1.0, and complete, which is seven events.
  EXPECT_EQ(notifier->trace(), fullTrace(5));
  const std::vector<RecordingNotifier::Event> events = notifier->events();
  ASSERT_EQ(events.size(), 7u);
  // onStart comes on the caller's thread, the five progress events on the two pool threads set by
  // makeConfig, and onComplete on the thread named "ResPacker".
  EXPECT_EQ(events[0].thread, currentThreadName());
  for (size_t i = 1; i <= 5; ++i) {
    EXPECT_TRUE(events[i].thread == "ResPacker_0" || events[i].thread == "ResPacker_1")
        << events[i].thread;
  }
  EXPECT_EQ(events[6].thread, "ResPacker");
  EXPECT_TRUE(mCapture.logger().errors().empty());
  expectMixedTreePacked(mTemp.file("out"));
}

TEST_F(ResourcePackerTest, FilesToEncryptAreHandedOutBeforeFilesToCopy) {
  // Every file vanishes as it is listed, so the one worker logs one line per
  // file, in the order the items were handed out.
  writeMixedTree(mTemp.file("src"));
  // The filter fills these two lists in the order it sees entries; startInBackground passes
  // &listing back to it as its data argument.
  struct Listing {
    std::vector<std::string> encrypt;
    std::vector<std::string> copy;
  } listing;
  // The lambda captures nothing, so it converts to the plain function pointer that Config::filter
  // holds.
  auto vanishing = [](const TFileFinderData<char>& entry, void* data) -> int32_t {
    auto* seen = static_cast<Listing*>(data);
    const int32_t action = extensionFilter(entry, nullptr);
    (action == IResourcePacker::Copy ? seen->copy : seen->encrypt).push_back(entry.fullPath);
    // With the file gone, opening it for packing fails, so each handed-out item leaves exactly one
    // error line.
    fs::remove(entry.fullPath);
    return action;
  };
  // One worker, so items are processed in exactly the order they are handed out and the error
  // lines follow that order.
  IResourcePacker::Config config = makeConfig(mTemp.file("src"), mTemp.file("out"), 1);
  config.filter = vanishing;
  RefPtr<RecordingNotifier> notifier = makeNotifier();
  ResourcePacker packer;
  ASSERT_TRUE(packer.startInBackground(config, notifier.get(), &listing));
  packer.waitForComplete();

  // The expected order is every encrypt item first, then every copy item, each group in listing
  // order.
  std::vector<std::string> expected;
  for (const std::string& path : listing.encrypt) expected.push_back(path);
  for (const std::string& path : listing.copy) expected.push_back(path);
  ASSERT_EQ(expected.size(), 5u);
  std::vector<std::string> errors = mCapture.logger().errors();
  ASSERT_EQ(errors.size(), 5u);
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NE(errors[i].find("Pack resource failed, due to create '" + expected[i] +
                             "' file stream reader failed"),
              std::string::npos)
        << errors[i];
  }
  // Failed files count as done: the run still completes, and tells how many
  // failed.
  EXPECT_EQ(notifier->trace(), fullTrace(5));
  EXPECT_EQ(packer.getFailedFilesNumber(), 5u);
}

// A host told that the run is complete opens the tree and finds every
// resource listed, whether it is told on a pool thread, inside update or by
// waitForComplete returning.
TEST_F(ResourcePackerTest, CompletionComesAfterTheWholeManifestIsOnDisk) {
  // Twenty files: even indices are ".png" and get encrypted, odd ones are ".txt" and get copied,
  // ten of each, with sizes 100 to 119.
  std::map<std::string, std::string> files;
  for (int i = 0; i < 20; ++i) {
    files["f" + std::to_string(i) + (i % 2 == 0 ? ".png" : ".txt")] = patternBytes(100 + i, i);
  }
  writeTree(mTemp.file("src"), files);
  // The direct and deferred runs write to separate trees, so the second run cannot pass by reading
  // the first run's output.
  for (bool deferred : {false, true}) {
    SCOPED_TRACE(deferred ? "deferred" : "direct");
    const std::string out = mTemp.file(deferred ? "deferred" : "direct");
    ResourcePacker packer;
    packer.enable(IResourcePacker::DeferNotifications, deferred);
    size_t listed = 0;
    // Starts at a value no finished run reports, so the check for 0 proves the completion hook
    // really ran and read the count.
    uint32_t failed = 0xFFFFFFFF;
    RefPtr<RecordingNotifier> notifier = makeNotifier();
    // The hook opens the tree and counts matching files at the moment of completion; in direct
    // mode it runs on the completing thread, in deferred mode inside update.
    notifier->setOnComplete([&] {
      failed = packer.getFailedFilesNumber();
      RefPtr<IEncryptedFileArchive> tree = openTree(out);
      if (!tree) return;
      for (const auto& [name, bytes] : files) {
        if (loadByName(tree.get(), name) == bytes) ++listed;
      }
    });
    ASSERT_TRUE(
        packer.startInBackground(makeConfig(mTemp.file("src"), out), notifier.get(), nullptr));
    if (deferred) {
      // The host's loop: update until told the run is complete (bounded).
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      auto told = [&] {
        const std::vector<std::string> trace = notifier->trace();
        return !trace.empty() && trace.back() == "complete";
      };
      while (!told() && std::chrono::steady_clock::now() < deadline) {
        packer.update(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    // In direct mode this is the only wait; in deferred mode it returns once the run has finished.
    packer.waitForComplete();
    ASSERT_EQ(notifier->trace().back(), "complete");
    EXPECT_EQ(listed, files.size());
    EXPECT_EQ(failed, 0u);
  }
}

TEST_F(ResourcePackerTest, DeferredNotificationsComeOnePerUpdate) {
  writeMixedTree(mTemp.file("src"));
  RefPtr<RecordingNotifier> notifier = makeNotifier();
  ResourcePacker packer;
  packer.enable(IResourcePacker::DeferNotifications, true);
  EXPECT_TRUE(packer.isEnabled(IResourcePacker::DeferNotifications));
  ASSERT_TRUE(packer.startInBackground(makeConfig(mTemp.file("src"), mTemp.file("out")),
                                       notifier.get(), nullptr));
  // With deferral on, waiting for the run delivers nothing more: the progress values and the
  // completion stay queued.
  packer.waitForComplete();
  // Only onStart, which comes on the caller's thread as the run starts.
  EXPECT_EQ(notifier->trace(), trace({"start"}));

  std::vector<std::string> expected = fullTrace(5);
  // After call k the trace holds the first k + 1 expected entries, for example call 1 gives start
  // and "0.200000", and call 6 ends with complete.
  for (size_t call = 1; call <= 6; ++call) {
    packer.update(16);
    EXPECT_EQ(notifier->trace(),
              std::vector<std::string>(expected.begin(), expected.begin() + call + 1));
  }
  // With the queue empty, one more update adds nothing.
  packer.update(16);
  EXPECT_EQ(notifier->trace(), expected);
  // Every event, onStart included, came on the test's own thread.
  for (const auto& event : notifier->events()) EXPECT_EQ(event.thread, currentThreadName());
  expectMixedTreePacked(mTemp.file("out"));
}

TEST_F(ResourcePackerTest, DeferredNotifierMayCallUpdateAgain) {
  writeMixedTree(mTemp.file("src"));
  RefPtr<RecordingNotifier> notifier = makeNotifier();
  ResourcePacker packer;
  packer.enable(IResourcePacker::DeferNotifications, true);
  // Each delivered value pulls the next one from inside the notification.
  notifier->setOnProgress([&packer] { packer.update(0); });
  ASSERT_TRUE(packer.startInBackground(makeConfig(mTemp.file("src"), mTemp.file("out")),
                                       notifier.get(), nullptr));
  packer.waitForComplete();
  // This single call unrolls the whole queue through the hook.
  packer.update(0);
  EXPECT_EQ(notifier->trace(), fullTrace(5));
}

TEST_F(ResourcePackerTest, DeferredValuesWithoutNotifierAreDroppedByTheNextRun) {
  writeMixedTree(mTemp.file("src"));
  fs::create_directories(mTemp.file("empty"));
  ResourcePacker packer;
  packer.enable(IResourcePacker::DeferNotifications, true);
  // No notifier, so deferred values are still queued, but there is nothing to give them to.
  ASSERT_TRUE(
      packer.startInBackground(makeConfig(mTemp.file("src"), mTemp.file("out")), nullptr, nullptr));
  packer.waitForComplete();
  packer.update(0);  // no notifier: nothing to deliver to

  RefPtr<RecordingNotifier> notifier = makeNotifier();
  // The empty source gives only start and complete; the leftover values from the previous run must
  // not show up in this notifier.
  ASSERT_TRUE(packer.startInBackground(makeConfig(mTemp.file("empty"), mTemp.file("out2")),
                                       notifier.get(), nullptr));
  packer.waitForComplete();
  // Three calls are more than this run needs: one for complete and the rest find nothing.
  for (int i = 0; i < 3; ++i) packer.update(0);
  EXPECT_EQ(notifier->trace(), trace({"start", "complete"}));

  // Switched off again, notifications go straight to the notifier.
  packer.enable(IResourcePacker::DeferNotifications, false);
  EXPECT_FALSE(packer.isEnabled(IResourcePacker::DeferNotifications));
  RefPtr<RecordingNotifier> direct = makeNotifier();
  ASSERT_TRUE(packer.startInBackground(makeConfig(mTemp.file("src"), mTemp.file("out3")),
                                       direct.get(), nullptr));
  packer.waitForComplete();
  EXPECT_EQ(direct->trace(), fullTrace(5));
}

TEST_F(ResourcePackerTest, EmptySourceStartsAndCompletesWithoutProgress) {
  // Both an empty directory and a directory whose one file the filter rejects must give start and
  // complete with no progress between them.
  struct Case {
    const char* label;
    bool withFiles;
    IResourcePacker::Filter filter;
  };
  const Case cases[] = {{"empty directory", false, &extensionFilter},
                        {"every file rejected", true, &dropEverything}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir temp;
    fs::create_directories(temp.file("src"));
    // The file sits in a subdirectory, so the listing walks below the top directory before
    // rejecting it.
    if (c.withFiles) writeFile(temp.file("src/x/a.png"), "abc");
    IResourcePacker::Config config = makeConfig(temp.file("src"), temp.file("out/tree"));
    config.filter = c.filter;
    RefPtr<RecordingNotifier> notifier = makeNotifier();
    ResourcePacker packer;
    ASSERT_TRUE(packer.startInBackground(config, notifier.get(), nullptr));
    packer.waitForComplete();
    EXPECT_EQ(notifier->trace(), trace({"start", "complete"}));
    // The nested destination "out/tree" is created even when nothing is packed, but no manifest is
    // written.
    EXPECT_TRUE(fs::is_directory(temp.file("out/tree")));
    EXPECT_FALSE(exists(temp.file("out/tree/manifest.json")));
  }
}

TEST_F(ResourcePackerTest, EmptyAndVanishedFilesCountAsDone) {
  // Four files are listed: two empty ones, one that vanishes during listing and one normal one.
  writeFile(mTemp.file("src/empty.png"), "");
  writeFile(mTemp.file("src/empty.txt"), "");
  writeFile(mTemp.file("src/gone.png"), "soon gone");
  writeFile(mTemp.file("src/kept.png"), patternBytes(900, 9));
  struct Doomed {
    std::string path;
  } doomed{mTemp.file("src/gone.png")};
  IResourcePacker::Config config = makeConfig(mTemp.file("src"), mTemp.file("out"));
  // Deleted between listing and packing.
  config.filter = [](const TFileFinderData<char>& entry, void* data) -> int32_t {
    if (entry.fullPath == static_cast<Doomed*>(data)->path) fs::remove(entry.fullPath);
    return extensionFilter(entry, nullptr);
  };
  RefPtr<RecordingNotifier> notifier = makeNotifier();
  ResourcePacker packer;
  ASSERT_TRUE(packer.startInBackground(config, notifier.get(), &doomed));
  packer.waitForComplete();

  // All four count as done, so progress runs in quarters even though only kept.png ends up as a
  // resource.
  EXPECT_EQ(notifier->trace(), fullTrace(4));
  const std::vector<std::string> errors = mCapture.logger().errors();
  ASSERT_EQ(errors.size(), 1u);
  // The vanished file is the only failure logged; empty files give no error.
  EXPECT_NE(errors[0].find("Pack resource failed, due to create '" + doomed.path +
                           "' file stream reader failed"),
            std::string::npos)
      << errors[0];
  // An empty ".txt" source leaves no plain copy in the tree, and an empty ".png" is not an
  // encrypted resource.
  EXPECT_FALSE(exists(mTemp.file("out/empty.txt")));
  RefPtr<IEncryptedFileArchive> archive = openTree(mTemp.file("out"));
  ASSERT_TRUE(archive);
  EXPECT_FALSE(archive->isEncryptedResource("empty.png"));
  EXPECT_FALSE(archive->isEncryptedResource("gone.png"));
  EXPECT_EQ(loadByName(archive.get(), "kept.png"), patternBytes(900, 9));
}

TEST_F(ResourcePackerTest, ResourceNamesAreRelativeWhateverTheSourceEndsWith) {
  writeFile(mTemp.file("src/sub/dir/x.bin"), patternBytes(333, 4));
  writeFile(mTemp.file("src/top.txt"), "top");
  // The same source written with no trailing slash, one slash, and two slashes must give the same
  // relative names.
  for (const std::string& src : {mTemp.file("src"), mTemp.file("src/"), mTemp.file("src//")}) {
    SCOPED_TRACE(src);
    // Each spelling has a different length, so each run gets its own destination, for example out
    // followed by the length of the path.
    const std::string dst = mTemp.file("out" + std::to_string(src.size()));
    IResourcePacker::Config config = makeConfig(src, dst);
    config.filter = &copyEverything;
    ResourcePacker packer;
    ASSERT_TRUE(packer.startInBackground(config, nullptr, nullptr));
    packer.waitForComplete();
    // copyEverything copies both files as plain files, and the tree adds only its manifest.
    EXPECT_EQ(filesBelow(dst),
              (std::set<std::string>{"manifest.json", "sub/dir/x.bin", "top.txt"}));
    EXPECT_EQ(readFile(dst + "/sub/dir/x.bin"), patternBytes(333, 4));
  }
  // Encrypted, the name is the same.
  ResourcePacker packer;
  // The encrypted path with a trailing-slash source must give the same resource name as the copy
  // path.
  ASSERT_TRUE(packer.startInBackground(makeConfig(mTemp.file("src/"), mTemp.file("enc")), nullptr,
                                       nullptr));
  packer.waitForComplete();
  RefPtr<IEncryptedFileArchive> archive = openTree(mTemp.file("enc"));
  ASSERT_TRUE(archive);
  EXPECT_TRUE(archive->isEncryptedResource("sub/dir/x.bin"));
  EXPECT_EQ(loadByName(archive.get(), "sub/dir/x.bin"), patternBytes(333, 4));
  EXPECT_TRUE(mCapture.logger().errors().empty());
}

TEST_F(ResourcePackerTest, SingleFileFormStoresOneFilePerResource) {
  writeMixedTree(mTemp.file("src"));
  IResourcePacker::Config config = makeConfig(mTemp.file("src"), mTemp.file("out"));
  // Bit 2 of flags; initFileOptions turns it into bit 1 of the archive's file options, as
  // FileOptionsFollowTheConfiguration checks.
  config.flags = 2;
  ResourcePacker packer;
  ASSERT_TRUE(packer.startInBackground(config, nullptr, nullptr));
  packer.waitForComplete();
  // In this form each encrypted resource is one regular file at its relative path under the tree.
  for (const char* name : {"a.png", "sub/b.png", "sub/dir/c.bin"}) {
    EXPECT_TRUE(fs::is_regular_file(mTemp.file(std::string("out/") + name))) << name;
  }
  expectMixedTreePacked(mTemp.file("out"));
}

// Only the source's top-level manifest.json clashes with the tree's own manifest; one in a
// subdirectory is an ordinary resource.
TEST_F(ResourcePackerTest, TopLevelManifestNamedFileIsSkipped) {
  writeFile(mTemp.file("src/manifest.json"), "not the manifest");
  writeFile(mTemp.file("src/sub/manifest.json"), "a nested one is fine");
  writeFile(mTemp.file("src/a.png"), "picture");
  // Checked both when the file would be encrypted and when it would be copied.
  for (IResourcePacker::Filter filter : {&extensionFilter, &copyEverything}) {
    TempDir out;
    // Cleared each pass, so the one-error count belongs to this run only.
    mCapture.logger().clear();
    IResourcePacker::Config config = makeConfig(mTemp.file("src"), out.file("tree"));
    config.filter = filter;
    RefPtr<RecordingNotifier> notifier = makeNotifier();
    ResourcePacker packer;
    ASSERT_TRUE(packer.startInBackground(config, notifier.get(), nullptr));
    packer.waitForComplete();
    // Progress counts two files, a.png and sub/manifest.json; the refused one is left out of the
    // progress count.
    EXPECT_EQ(notifier->trace(), fullTrace(2));
    const std::vector<std::string> errors = mCapture.logger().errors();
    ASSERT_EQ(errors.size(), 1u);
    // The single error names the refused source path.
    EXPECT_NE(errors[0].find(mTemp.file("src/manifest.json")), std::string::npos) << errors[0];
    // The tree's own manifest is intact and lists the others.
    RefPtr<IEncryptedFileArchive> archive = openTree(out.file("tree"));
    ASSERT_TRUE(archive);
    EXPECT_NE(readFile(out.file("tree/manifest.json")), "not the manifest");
    EXPECT_EQ(loadByName(archive.get(), "a.png"), "picture");
    EXPECT_EQ(loadByName(archive.get(), "sub/manifest.json"), "a nested one is fine");
  }
}

TEST_F(ResourcePackerTest, CleanFlagEmptiesAnOldTree) {
  // With flags = 1 the packer empties an existing destination before packing, and the stale file
  // under old/ must be gone afterwards.
  struct Case {
    const char* label;
    std::string src;
    std::string dst;
  };
  const Case cases[] = {
      {"an old tree apart from the source", "src", "out"},
      // A name prefix, not a parent: the source does not lie below it.
      {"a destination whose name begins the source's", "tree/src2", "tree/src"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir temp;
    // The source is written in this iteration's own temporary directory, so each case starts from
    // an empty tree.
    writeMixedTree(temp.file(c.src));
    writeFile(temp.file(c.dst + "/old/stale.bin"), "stale");
    IResourcePacker::Config config = makeConfig(temp.file(c.src), temp.file(c.dst));
    config.flags = 1;
    ResourcePacker packer;
    ASSERT_TRUE(packer.startInBackground(config, nullptr, nullptr));
    packer.waitForComplete();
    EXPECT_FALSE(exists(temp.file(c.dst + "/old")));
    expectMixedTreePacked(temp.file(c.dst));
    // A destination that only shares a name prefix with the source must be cleaned without any
    // error.
    EXPECT_TRUE(mCapture.logger().errors().empty()) << mCapture.logger().errorText();
  }
}

TEST_F(ResourcePackerTest, CleanFlagRefusesDestinationsHoldingTheSource) {
  struct Case {
    const char* label;
    std::string src;
    std::string dst;
  };
  // In every case emptying the destination would delete part of the source, so the start must be
  // refused.
  const Case cases[] = {
    {"destination contains the source", "tree/src", "tree"},
    {"destination is the source", "tree/src", "tree/src"},
    {"destination reaches the source through ..", "tree/src", "tree/src/../"},
    {"destination is the source through a link", "tree/src", "link"},
    {"the source lies below the destination", "tree/src/x", "tree/src"},
#if defined(_WIN32)
    // Windows names are not case-sensitive.
    {"destination contains the source, in other letter case", "tree/src", "TREE"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir temp;
    writeFile(temp.file("tree/src/a.png"), "picture");
    writeFile(temp.file("tree/src/x/b.png"), "below");
    writeFile(temp.file("tree/sentinel"), "keep me");
    std::error_code linkError;
    // The link is made for every case but used only by the "link" case; linkError keeps a failure
    // from throwing.
    fs::create_directory_symlink(temp.file("tree/src"), temp.file("link"), linkError);
    // Where directory links cannot be made or do not resolve, the link case is skipped and the
    // skip is printed.
    if (c.dst == "link" && (linkError || !exists(temp.file("link/a.png")))) {
      std::printf("no directory link here: case '%s' left out\n", c.label);
      continue;
    }
    mCapture.logger().clear();
    IResourcePacker::Config config = makeConfig(temp.file(c.src), temp.file(c.dst));
    config.flags = 1;
    RefPtr<RecordingNotifier> notifier = makeNotifier();
    ResourcePacker packer;
    // A refused start returns false and must not call the notifier, even onStart.
    EXPECT_FALSE(packer.startInBackground(config, notifier.get(), nullptr));
    packer.waitForComplete();
    EXPECT_TRUE(notifier->trace().empty());
    // The source files and the sentinel next to the source must all be untouched, and no manifest
    // written.
    EXPECT_EQ(readFile(temp.file("tree/src/a.png")), "picture");
    EXPECT_EQ(readFile(temp.file("tree/src/x/b.png")), "below");
    EXPECT_EQ(readFile(temp.file("tree/sentinel")), "keep me");
    EXPECT_FALSE(exists(temp.file("tree/manifest.json")));
    // The log must say "refused" and record at least one error.
    EXPECT_TRUE(mCapture.logger().contains("refused")) << c.label;
    EXPECT_FALSE(mCapture.logger().errors().empty());
  }
}

TEST_F(ResourcePackerTest, BadStartsFailBeforeAnythingIsTouched) {
  // The sentinel in the destination shows that cleaning, which flags = 1 asks for, never began.
  writeFile(mTemp.file("out/sentinel"), "keep me");
  writeFile(mTemp.file("src/a.png"), "picture");
  struct Case {
    const char* label;
    std::string src;
    std::string dst;
    uint32_t threads;
  };
  const Case cases[] = {
      {"missing source", mTemp.file("missing"), mTemp.file("out"), 2},
      {"source is a file", mTemp.file("src/a.png"), mTemp.file("out"), 2},
      {"no workers", mTemp.file("src"), mTemp.file("out"), 0},
      {"empty destination", mTemp.file("src"), "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    mCapture.logger().clear();
    IResourcePacker::Config config = makeConfig(c.src, c.dst, c.threads);
    config.flags = 1;
    RefPtr<RecordingNotifier> notifier = makeNotifier();
    ResourcePacker packer;
    EXPECT_FALSE(packer.startInBackground(config, notifier.get(), nullptr));
    // No run was started, so the wait has nothing to wait for.
    packer.waitForComplete();  // no run: returns at once
    EXPECT_TRUE(notifier->trace().empty());
    EXPECT_FALSE(mCapture.logger().errors().empty());
    EXPECT_EQ(readFile(mTemp.file("out/sentinel")), "keep me");
    EXPECT_FALSE(exists(mTemp.file("out/manifest.json")));
  }
  // A packer that never started can be waited for any number of times.
  ResourcePacker idle;
  idle.waitForComplete();
  idle.waitForComplete();
}

TEST_F(ResourcePackerTest, ShortCopyIsReportedAndRemoved) {
  // A 512 KiB copied file whose write is made to come back short, and a small file that must still
  // be copied.
  writeFile(mTemp.file("src/big.txt"), patternBytes(512 * 1024, 6));
  writeFile(mTemp.file("src/small.txt"), "small");
  RefPtr<RecordingNotifier> notifier = makeNotifier();
  ResourcePacker packer;
  {
    // The big copy's write comes back short.
    InjectedFileFault fault(FileOperation::Write, fileNamed("big.txt"), FileFault::CutShort);
    // One worker, so the single write fault hits big.txt exactly once.
    ASSERT_TRUE(packer.startInBackground(makeConfig(mTemp.file("src"), mTemp.file("out"), 1),
                                         notifier.get(), nullptr));
    packer.waitForComplete();
    EXPECT_EQ(fault.hits(), 1);
  }
  // The failed copy still counts as done: progress reaches 1.0 and the run completes.
  EXPECT_EQ(notifier->trace(), fullTrace(2));
  EXPECT_EQ(packer.getFailedFilesNumber(), 1u);
  EXPECT_TRUE(
      mCapture.logger().contains("Pack resource failed, due to write resource failed from '" +
                                 mTemp.file("src/big.txt") + "'"));
  // The partial copy is deleted, and the small file is stored as normal.
  EXPECT_FALSE(exists(mTemp.file("out/big.txt")));
  EXPECT_EQ(readFile(mTemp.file("out/small.txt")), "small");
  // Nor does the manifest list it.
  EXPECT_EQ(corekit_test::readManifestText(mTemp.file("out")).find("big.txt"), std::string::npos);
  RefPtr<IEncryptedFileArchive> archive = openTree(mTemp.file("out"));
  ASSERT_TRUE(archive);
  // The archive has no block files for the failed name either.
  EXPECT_TRUE(archive->getBlockFiles("big.txt").empty());
  EXPECT_EQ(loadByName(archive.get(), "small.txt"), "small");
}

// A source that cannot be read whole is neither encrypted nor copied from
// what part of it was read: the file counts as failed and the tree holds
// nothing of it.
TEST_F(ResourcePackerTest, SourcesThatReadShortAreReportedAndNotStored) {
  struct Case {
    const char* what;
    const char* name;
    FileFault fault;
    const char* line;
  };
  // Encrypted sources log "encrypt resource failed from", copied ones log "read"; each fault is
  // tried as a read that fails and as one that returns short.
  const Case cases[] = {
      {"an encrypted source whose read fails", "big.png", FileFault::Fails,
       "Pack resource failed, due to encrypt resource failed from '"},
      {"an encrypted source that reads short", "big.png", FileFault::CutShort,
       "Pack resource failed, due to encrypt resource failed from '"},
      {"a copied source whose read fails", "big.txt", FileFault::Fails,
       "Pack resource failed, due to read '"},
      {"a copied source that reads short", "big.txt", FileFault::CutShort,
       "Pack resource failed, due to read '"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // n gives each case its own source and output directory.
    const std::string src = mTemp.file("src" + std::to_string(n));
    const std::string out = mTemp.file("out" + std::to_string(n++));
    // A 64 KiB source named by the case, plus a small file that must still pack normally.
    writeFile(src + "/" + c.name, patternBytes(64 * 1024, 6));
    writeFile(src + "/small.txt", "small");
    mCapture.logger().clear();
    ResourcePacker packer;
    {
      InjectedFileFault fault(FileOperation::Read, fileNamed(c.name), c.fault, 1000);
      ASSERT_TRUE(packer.startInBackground(makeConfig(src, out, 1), nullptr, nullptr));
      packer.waitForComplete();
      EXPECT_GE(fault.hits(), 1);
    }
    EXPECT_EQ(packer.getFailedFilesNumber(), 1u);
    EXPECT_TRUE(mCapture.logger().contains(c.line + src + "/" + c.name + "'"))
        << mCapture.logger().errorText();
    EXPECT_FALSE(exists(out + "/" + c.name));
    RefPtr<IEncryptedFileArchive> archive = openTree(out);
    ASSERT_TRUE(archive);
    // The archive yields nothing for the failed name, while small.txt loads back.
    EXPECT_EQ(loadByName(archive.get(), c.name), corekit_test::kNull);
    EXPECT_EQ(loadByName(archive.get(), "small.txt"), "small");
  }
}

// The tree's manifest is written last, and a run whose manifest cannot be
// written fails every file: the tree on disk lists none of them for sure.
TEST_F(ResourcePackerTest, ManifestThatCannotBeWrittenFailsTheRun) {
  writeMixedTree(mTemp.file("src"));
  ResourcePacker packer;
  // The first run fills out with the mixed tree and must succeed fully.
  ASSERT_TRUE(
      packer.startInBackground(makeConfig(mTemp.file("src"), mTemp.file("out")), nullptr, nullptr));
  packer.waitForComplete();
  ASSERT_EQ(packer.getFailedFilesNumber(), 0u);

  // A source named like the tree's manifest is refused while listing: it
  // counts among the failed files with the three the manifest leaves out.
  writeTree(mTemp.file("src2"),
            {{"x.png", "x"}, {"y.png", "y"}, {"z.txt", "z"}, {"manifest.json", "{}"}});
  {
    // Block files and copies are written; the tree's manifest is not.
    InjectedFileFault fault(FileOperation::WholeFileWrite, fileNamed("manifest.json"),
                            FileFault::CutShort);
    // The second run packs into the same tree while the manifest write is cut short.
    ASSERT_TRUE(packer.startInBackground(makeConfig(mTemp.file("src2"), mTemp.file("out")), nullptr,
                                         nullptr));
    packer.waitForComplete();
    EXPECT_GE(fault.hits(), 1);
  }
  // Four failed: x.png, y.png and z.txt, which the new manifest would have listed, plus the
  // refused source manifest.json.
  EXPECT_EQ(packer.getFailedFilesNumber(), 4u);
  EXPECT_TRUE(mCapture.logger().contains("Pack resources failed, due to write the manifest of '" +
                                         mTemp.file("out") + "' failed"));
  // The tree as the first run left it still loads whole.
  expectMixedTreePacked(mTemp.file("out"));
}

TEST_F(ResourcePackerTest, FilesOf4GiBAreRefused) {
  SKIP_ON_WINDOWS(
      "long is 32 bits on Windows and C stdio positions end at 2 GiB there: the 4 GiB sparse files "
      "cannot be sized");
  writeFile(mTemp.file("src/huge.png"), "");
  std::error_code ec;
  // 1 << 32 bytes, made sparse by resizing, so no real 4 GiB of data is written; where the file
  // system cannot do that the test is skipped.
  fs::resize_file(mTemp.file("src/huge.png"), uint64_t{1} << 32, ec);
  if (ec) GTEST_SKIP() << "no sparse 4 GiB file here: " << ec.message();
  writeFile(mTemp.file("src/fine.png"), "fine");
  RefPtr<RecordingNotifier> notifier = makeNotifier();
  ResourcePacker packer;
  ASSERT_TRUE(packer.startInBackground(makeConfig(mTemp.file("src"), mTemp.file("out")),
                                       notifier.get(), nullptr));
  packer.waitForComplete();
  // Removed right after the run so the large file does not stay on disk.
  fs::remove(mTemp.file("src/huge.png"));
  // The refused file still counts as done, so progress runs in halves.
  EXPECT_EQ(notifier->trace(), fullTrace(2));
  EXPECT_TRUE(mCapture.logger().contains("Pack resource failed, due to create '" +
                                         mTemp.file("src/huge.png") +
                                         "' file stream reader failed"));
  RefPtr<IEncryptedFileArchive> archive = openTree(mTemp.file("out"));
  ASSERT_TRUE(archive);
  // Nothing of huge.png is stored, while fine.png packs as usual.
  EXPECT_FALSE(archive->isEncryptedResource("huge.png"));
  EXPECT_EQ(loadByName(archive.get(), "fine.png"), "fine");
}

TEST_F(ResourcePackerTest, RerunIntoTheSameTreeReplacesResources) {
  writeMixedTree(mTemp.file("src"));
  ResourcePacker packer;
  // The same packer object runs twice into one tree; before the second run a.png gets new bytes in
  // both the source and mContents.
  for (int run = 0; run < 2; ++run) {
    if (run == 1) {
      mContents["a.png"] = patternBytes(1234, 77);
      writeFile(mTemp.file("src/a.png"), mContents["a.png"]);
    }
    ASSERT_TRUE(packer.startInBackground(makeConfig(mTemp.file("src"), mTemp.file("out")), nullptr,
                                         nullptr));
    packer.waitForComplete();
  }
  // The tree holds the second run's a.png and every other file unchanged.
  expectMixedTreePacked(mTemp.file("out"));
}

TEST_F(ResourcePackerTest, StartPacksOneFileAtTheExactPath) {
  const std::string content = patternBytes(10000, 8);
  writeFile(mTemp.file("in/source.dat"), content);
  // Relative destinations resolve against the temporary directory, so "packed.bin" lands there
  // too.
  ScopedWorkingDirectory cwd(mTemp.path());
  struct Case {
    std::string dst;
    uint32_t flags;
  };
  // Flags 2 write one packed file at exactly the given path; flags 0 make a directory of block
  // files at that path.
  const Case cases[] = {
      {mTemp.file("out/single/packed.bin"), 2},
      {"rel/single/packed.bin", 2},
      {"packed.bin", 2},  // no directory part: the working directory
      {mTemp.file("out/blocks/packed"), 0},
      {"rel/blocks/packed", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dst);
    mCapture.logger().clear();
    IResourcePacker::Config config = makeConfig(mTemp.file("in/source.dat"), c.dst);
    config.flags = c.flags;
    ResourcePacker packer;
    // start packs synchronously and returns whether it succeeded; it takes no notifier.
    const bool packed = packer.start(config);
    EXPECT_TRUE(packed) << mCapture.logger().errorText();
    if (!packed) continue;
    if (c.flags == 2) {
      ASSERT_TRUE(fs::is_regular_file(c.dst));
      // An archive opened on an empty path, used only to decode one packed file given as a stream.
      IEncryptedFileArchive::Options options{0, ORNEL::SHARE::cResourceKey,
                                             ORNEL::SHARE::cResourceKeyLength, nullptr, 0};
      RefPtr<IEncryptedFileArchive> memory(getFactory()->createEncryptedFileArchive("", options));
      ASSERT_TRUE(memory);
      RefPtr<IStreamReader> packed(getFactory()->createStreamReaderFromFile(c.dst));
      ASSERT_TRUE(packed);
      ORNEL::PassRefPtr<IStreamReader> plain = memory->loadResourceFromStream(packed.get());
      ASSERT_TRUE(plain);
      EXPECT_EQ(corekit_test::readAll(plain.get()), content);
    } else {
      // A directory of block files named by their MD5 digests, no manifest.
      EXPECT_TRUE(fs::is_directory(c.dst));
      const std::set<std::string> blocks = filesBelow(c.dst);
      // maxBlocks is 4 in makeConfig; each block name must be 32 lowercase hex characters.
      EXPECT_GE(blocks.size(), 4u);
      for (const std::string& block : blocks) {
        EXPECT_EQ(block.size(), 32u) << block;
        EXPECT_EQ(block.find_first_not_of("0123456789abcdef"), std::string::npos) << block;
      }
    }
    EXPECT_TRUE(mCapture.logger().errors().empty());
  }
  // Packing a single file never writes a tree manifest, not even into the working directory.
  EXPECT_FALSE(exists(mTemp.file("manifest.json")));

  ResourcePacker packer;
  // A missing source makes start fail, log the reader error and create no output file.
  IResourcePacker::Config missing = makeConfig(mTemp.file("in/missing.dat"), mTemp.file("x.bin"));
  EXPECT_FALSE(packer.start(missing));
  EXPECT_TRUE(mCapture.logger().contains("Pack resource failed, due to create '" +
                                         mTemp.file("in/missing.dat") +
                                         "' file stream reader failed"));
  EXPECT_FALSE(exists(mTemp.file("x.bin")));
}

// A work item is a 4-byte action, a 4-byte path length and the path bytes; for "src/a.png" that is
// 8 + 9 = 17 bytes, with the integers stored low byte first.
TEST(ResourcePackerHelpers, WorkItemsCarryActionAndPath) {
  ORNEL::PassRefPtr<IStreamReader> item = ResourcePacker::makeWorkItem(2, "src/a.png");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->getSize(), 8u + 9u);
  EXPECT_EQ(corekit_test::toHex(corekit_test::readAll(item.get())),
            "02000000"
            "09000000" +
                corekit_test::toHex("src/a.png"));
  // readAll left the position at the end, so the item is rewound before it is decoded.
  item->seek(0, ORNEL::Begin);
  uint32_t action = 0;
  std::string path;
  ASSERT_TRUE(ResourcePacker::readWorkItem(item.get(), action, path));
  EXPECT_EQ(action, 2u);
  EXPECT_EQ(path, "src/a.png");

  // A 300-byte path checks that the length field holds more than one byte's range.
  ORNEL::PassRefPtr<IStreamReader> copy = ResourcePacker::makeWorkItem(1, std::string(300, 'p'));
  ASSERT_TRUE(copy);
  ASSERT_TRUE(ResourcePacker::readWorkItem(copy.get(), action, path));
  EXPECT_EQ(action, 1u);
  EXPECT_EQ(path, std::string(300, 'p'));

  // Eleven bytes: a header like the one above followed by only three path bytes, so decoding must
  // fail instead of returning a short path.
  RefPtr<IStreamReader> cut =
      corekit_test::readerOver(std::string("\x02\x00\x00\x00\x09\x00\x00\x00src", 11));
  EXPECT_FALSE(ResourcePacker::readWorkItem(cut.get(), action, path));
  EXPECT_FALSE(ResourcePacker::readWorkItem(nullptr, action, path));
}

// The name is what follows the source path and any slashes after it; it is empty when the full
// path is not below the source, when nothing follows, or when the source only matches as a name
// prefix, as "r" against "rx/y".
TEST(ResourcePackerHelpers, ResourceNamesFollowTheSourcePath) {
  struct Case {
    std::string src;
    std::string full;
    std::string name;
  };
  const Case cases[] = {
      {"r", "r/img/a.png", "img/a.png"},
      {"r/", "r//img/a.png", "img/a.png"},
      {"/t/r", "/t/r/x", "x"},
      {"r", "q/x", ""},
      {"r", "r/", ""},
      {"r", "rx/y", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResourcePacker::getResourceName(c.src, c.full), c.name) << c.src << " " << c.full;
  }
}

TEST(ResourcePackerHelpers, FileOptionsFollowTheConfiguration) {
  IResourcePacker::Config config;
  config.maxBlocks = 9;
  config.maxFakeBlocks = 3;
  // For all four flag values, bit 1 is added to the options' existing flags only when config bit 2
  // is set: flags 3 gives 0x10 | 1 = 0x11, flags 1 gives 0x10.
  for (uint32_t flags : {0u, 1u, 2u, 3u}) {
    config.flags = flags;
    IEncryptedFileArchive::FileOptions options{0x10, 0, 0, nullptr, nullptr};
    ResourcePacker::initFileOptions(config, options);
    EXPECT_EQ(options.flags, 0x10u | ((flags & 2) ? 1u : 0u)) << flags;
    EXPECT_EQ(options.maxBlocks, 9u);
    EXPECT_EQ(options.maxFakeBlocks, 3u);
    // Fake block data always comes from randomFakeData, and no completion callback is set.
    EXPECT_EQ(options.fakeDataCallback, &ResourcePacker::randomFakeData);
    EXPECT_EQ(options.completeCallback, nullptr);
  }
  std::vector<uint8_t> bytes(4096, 0);
  // 4096 bytes filled with random data should hit more than 200 of the 256 byte values, which zero
  // or constant filling could not; a null first argument is accepted.
  ResourcePacker::randomFakeData(nullptr, bytes.data(), static_cast<uint32_t>(bytes.size()));
  EXPECT_GT(std::set<uint8_t>(bytes.begin(), bytes.end()).size(), 200u);
}

TEST(ResourcePackerLifetime, ManyShortRunsReleaseCleanly) {
  ScopedCapture capture;
  TempDir temp;
  writeFile(temp.file("src/a.png"), "alpha");
  writeFile(temp.file("src/b.txt"), "beta");
  writeFile(temp.file("src/c/d.png"), "gamma delta");
  // Rounds cycle through four modes: round % 4 of 0 or 1 is deferred, 2 or 3 direct; even rounds
  // wait, odd rounds release at once.
  for (int round = 0; round < 200; ++round) {
    // Deferred or direct notifications; waited for, or released while the run
    // may still be going (the last release waits for the run).
    const bool deferred = round % 4 < 2;
    const bool waited = round % 2 == 0;
    RefPtr<RecordingNotifier> notifier = makeNotifier();
    // A raw pointer with a single release, so that release is the last reference and must wait for
    // any run still going.
    IResourcePacker* packer = new ResourcePacker;
    packer->enable(IResourcePacker::DeferNotifications, deferred);
    IResourcePacker::Config config = makeConfig(temp.file("src"), temp.file("out"), 2);
    config.maxBlocks = 2;
    ASSERT_TRUE(packer->startInBackground(config, notifier.get(), nullptr));
    if (waited) {
      packer->waitForComplete();
      // After a waited deferred run, five updates are enough to deliver the four queued entries
      // after start.
      for (int i = 0; deferred && i < 5; ++i) packer->update(0);
    }
    packer->release();
    if (deferred && !waited) {
      // A deferred run released without updates only ever delivered onStart; every other mode has
      // the full trace of three files.
      EXPECT_EQ(notifier->trace(), trace({"start"}));
    } else {
      EXPECT_EQ(notifier->trace(), fullTrace(3));
    }
  }
  // Two hundred starts and releases, in every mode, must log no error.
  EXPECT_TRUE(capture.logger().errors().empty());
}

}  // namespace
