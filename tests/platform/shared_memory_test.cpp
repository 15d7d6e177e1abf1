#include "gridlune/platform/shared_memory.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "gridlune/testkit/unique_name.hpp"

namespace gridlune::platform {
namespace {

TEST(SharedMemory, ReaderSeesTheOwnersBytesAsTheyChange) {
  const auto name = gridlune::testkit::unique_object_name("gl-shm");
  auto owner = SharedMemoryOwner::create(name, 10000);
  ASSERT_TRUE(owner) << owner.error().operation << " " << owner.error().code;
  ASSERT_EQ(owner->size(), 10000u);
  for (std::size_t i = 0; i < owner->size(); ++i)
    ASSERT_EQ(owner->data()[i], std::byte{0}) << "fresh memory is zeroed at " << i;

  auto view = SharedMemoryView::open(name);
  ASSERT_TRUE(view) << view.error().operation << " " << view.error().code;
  // Windows reports whole pages.
  EXPECT_GE(view->size(), 10000u);
  std::memcpy(owner->data() + 9996, "IRSD", 4);
  EXPECT_EQ(std::memcmp(view->data() + 9996, "IRSD", 4), 0);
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
  std::optional<SharedMemoryView> view;
  {
    auto owner = SharedMemoryOwner::create(name, 4096);
    ASSERT_TRUE(owner);
    std::memcpy(owner->data(), "kept", 4);
    auto v = SharedMemoryView::open(name);
    ASSERT_TRUE(v);
    view.emplace(std::move(*v));
  }
  EXPECT_EQ(std::memcmp(view->data(), "kept", 4), 0);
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
  std::memset(first->data(), 0x5a, 4096);
  // A second owner of the same name (a creator restarted while a reader still holds the old
  // object) never sees old bytes.
  auto second = SharedMemoryOwner::create(name, 4096);
  ASSERT_TRUE(second) << second.error().operation << " " << second.error().code;
  for (std::size_t i = 0; i < second->size(); ++i)
    ASSERT_EQ(second->data()[i], std::byte{0}) << i;
}

} // namespace
} // namespace gridlune::platform
