/*
 * Checks that memory written by one owner can be read through separately opened views, and that
 * opening or reading fails with an error instead of blocking or crashing. A test creates the owner
 * under a fresh name, opens a view by that name and compares what both sides see. The owner's
 * lifetime decides how long the name can be opened, while a view already open keeps the memory
 * itself. Outside Windows, further tests put other kinds of objects under the name, or shrink an
 * object already mapped, and apply the same demands to the named event listener.
 */
#include "gridlune/platform/shared_memory.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "gridlune/platform/named_event.hpp"

#include "gridlune/testkit/unique_name.hpp"

namespace gridlune::platform {
namespace {

TEST(SharedMemory, ReaderSeesTheOwnersBytesAsTheyChange) {
  const auto name = gridlune::testkit::unique_object_name("gl-shm");
  // 10000 is not a multiple of a 4096-byte page, so the owner's exact size can be told apart from
  // a size rounded up to whole pages.
  auto owner = SharedMemoryOwner::create(name, 10000);
  // GoogleTest evaluates the streamed text only when the assertion fails, so error() is not called
  // on a result that holds a value.
  ASSERT_TRUE(owner) << owner.error().operation << " " << owner.error().code;
  ASSERT_EQ(owner->size(), 10000u);
  for (std::size_t i = 0; i < owner->size(); ++i)
    ASSERT_EQ(owner->data()[i], std::byte{0}) << "fresh memory is zeroed at " << i;

  auto view = SharedMemoryView::open(name);
  ASSERT_TRUE(view) << view.error().operation << " " << view.error().code;
  // Windows reports whole pages.
  EXPECT_GE(view->size(), 10000u);
  // 9996 is divisible by 4 and 9996 + 4 = 10000, so this is the last aligned word of the requested
  // size.
  std::memcpy(owner->data() + 9996, "IRSD", 4);
  std::byte got[4];
  ASSERT_TRUE(view->read(9996, got));
  EXPECT_EQ(std::memcmp(got, "IRSD", 4), 0);
  // Bytes 49 52 53 44 ("IRSD") load with the first byte lowest, which gives 0x44535249.
  EXPECT_EQ(view->load_u32(9996), 0x44535249u);
  // Two bytes are left at this offset and four are asked for; the read has to fail as a whole, not
  // return a part.
  EXPECT_FALSE(view->read(view->size() - 2, got)) << "past the end";
  EXPECT_FALSE(view->load_u32(9997)) << "not aligned";
}

TEST(SharedMemory, OpeningANameNobodyCreatedNamesTheCall) {
  const auto view = SharedMemoryView::open(gridlune::testkit::unique_object_name("gl-shm-missing"));
  ASSERT_FALSE(view);
#ifdef _WIN32
  EXPECT_EQ(view.error().operation, "OpenFileMappingW");
  EXPECT_EQ(view.error().code, 2); // ERROR_FILE_NOT_FOUND
#else
  EXPECT_EQ(view.error().operation, "shm_open");
  EXPECT_EQ(view.error().code, ENOENT);
#endif
}

TEST(SharedMemory, AViewOutlivesItsOwnerAndTheNameGoesWithTheOwner) {
  const auto name = gridlune::testkit::unique_object_name("gl-shm");
  // Declared outside the block so that the view can outlive the owner, and optional so that it can
  // be dropped before the last check.
  std::optional<SharedMemoryView> view;
  {
    auto owner = SharedMemoryOwner::create(name, 4096);
    ASSERT_TRUE(owner);
    std::memcpy(owner->data(), "kept", 4);
    auto v = SharedMemoryView::open(name);
    ASSERT_TRUE(v);
    view.emplace(std::move(*v));
  }
  std::byte kept[4];
  ASSERT_TRUE(view->read(0, kept));
  EXPECT_EQ(std::memcmp(kept, "kept", 4), 0);
#ifdef _WIN32
  // A Windows object lives while anyone holds it, the reader's view included.
  EXPECT_TRUE(SharedMemoryView::open(name));
  view.reset();
#endif
  EXPECT_FALSE(SharedMemoryView::open(name));
}

TEST(SharedMemory, ANewOwnerStartsFromZeroedMemory) {
  const auto name = gridlune::testkit::unique_object_name("gl-shm");
  auto first = SharedMemoryOwner::create(name, 4096);
  ASSERT_TRUE(first);
  // A non-zero fill makes any byte carried over to the second owner visible.
  std::memset(first->data(), 0x5a, 4096);
  // A second owner of the same name (a creator restarted while a reader still holds the old
  // object) never sees old bytes.
  auto second = SharedMemoryOwner::create(name, 4096);
  // The first owner is still alive here, so creating the second must succeed while the name is in
  // use.
  ASSERT_TRUE(second) << second.error().operation << " " << second.error().code;
  for (std::size_t i = 0; i < second->size(); ++i)
    ASSERT_EQ(second->data()[i], std::byte{0}) << i;
}

#ifndef _WIN32
// On Linux anyone can put anything under a name in /dev/shm. Opening a view or a listener never
// blocks and refuses what is not a plain shared-memory object; an object cut short after opening
// makes reads fail instead of raising SIGBUS.
TEST(HostileSharedMemory, WhatIsNotAPlainObjectIsRefusedWithoutBlocking) {
  struct Case {
    const char* name;
    // Returns void because the ASSERT macros inside the lambdas expand to a plain return.
    std::function<void(const std::string& path)> make;
    const char* operation;
    int code;
  };
  const std::vector<Case> cases = {
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "fstat",
       EINVAL},
      {"a link to an object",
       [](const std::string& p) {
         // The link points at 4096 bytes of ordinary data, so following it would find something
         // that looks usable; ELOOP shows that the link itself was refused.
         ASSERT_EQ(::symlink((p + "-target").c_str(), p.c_str()), 0);
         std::ofstream(p + "-target") << std::string(4096, 'x');
       },
       "shm_open", ELOOP},
      {"a folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }, "fstat",
       EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool event : {false, true}) {
      const auto name = gridlune::testkit::unique_object_name("gl-hostile");
      const std::string path = "/dev/shm/" + name;
      c.make(path);
      // An open that blocked would stay so: a writer on the FIFO's other end then frees it.
      auto opened = std::async(std::launch::async, [&] {
        // Success is turned into the error value {"opened", 0}, so a wrongly accepted object fails
        // the comparisons below with a readable text.
        if (event) {
          auto l = NamedEventListener::open(name);
          return l ? OsCallError{"opened", 0} : l.error();
        }
        auto v = SharedMemoryView::open(name);
        return v ? OsCallError{"opened", 0} : v.error();
      });
      const bool done = opened.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
      if (!done)
        ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
      // The result is fetched only after the FIFO's other end has been opened, otherwise a blocked
      // open would hang the test here.
      const OsCallError e = opened.get();
      EXPECT_TRUE(done) << "the open blocked";
      EXPECT_EQ(e.operation, c.operation);
      EXPECT_EQ(e.code, c.code);
      ::unlink(path.c_str());
      ::rmdir(path.c_str());
      ::unlink((path + "-target").c_str());
    }
  }
}

TEST(HostileSharedMemory, AnObjectCutShortAfterOpeningFailsReadsInsteadOfCrashing) {
  const auto name = gridlune::testkit::unique_object_name("gl-hostile");
  auto owner = SharedMemoryOwner::create(name, 65536);
  ASSERT_TRUE(owner);
  auto view = SharedMemoryView::open(name);
  ASSERT_TRUE(view);
  auto event_source = NamedEventSource::create(name + "-event");
  ASSERT_TRUE(event_source);
  auto listener = NamedEventListener::open(name + "-event");
  ASSERT_TRUE(listener);
  // The data object keeps its first 64 bytes and the event's object keeps none, while both stay
  // mapped by their readers.
  for (const auto& [object, size] :
       {std::pair{name, off_t{64}}, std::pair{name + "-event", off_t{0}}}) {
    const int fd = ::shm_open(("/" + object).c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
  }
  std::vector<std::byte> bytes(4096);
  EXPECT_TRUE(view->read(0, std::span(bytes).first(64))) << "what is left is still read";
  // 4096 bytes pass the new end at 64 but may lie in a page that is still mapped, where plain
  // access would not fault. Only a comparison with the current size can refuse this read.
  EXPECT_FALSE(view->read(0, bytes));
  EXPECT_FALSE(view->read(60000, std::span(bytes).first(16)));
  // 4096 is aligned, so the refusal comes from the shortened size.
  EXPECT_FALSE(view->load_u32(4096));
  EXPECT_EQ(listener->wait(50), EventWait::Failed);
}
#endif

} // namespace
} // namespace gridlune::platform
