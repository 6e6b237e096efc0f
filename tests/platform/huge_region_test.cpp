// Huge-page regions: aligned, sized in whole huge pages, usable whatever the
// kernel says to the advice, and populated so that writes take no fault.
#include "platform/huge_region.h"

#include <sys/mman.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdint>

#include <gtest/gtest.h>

#include "platform/syscalls.h"

namespace zav::platform {
namespace {

// Counts minor faults for the whole process; the count is only meaningful as a difference taken
// before and after.
long minorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

TEST(HugePageRegion, AlignedAndRoundedUpToWholeHugePages) {
  // Sizes 1, one huge page and one byte more: size must be a multiple of kHugePage, at least
  // `asked`, and less than asked + kHugePage, so they map to one, one and two huge pages.
  for (size_t asked : {size_t{1}, HugePageRegion::kHugePage, HugePageRegion::kHugePage + 1}) {
    Result<HugePageRegion> region = HugePageRegion::map(asked);
    ASSERT_TRUE(region.ok()) << region.status().message();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(region->data()) % HugePageRegion::kHugePage, 0u) << asked;
    EXPECT_EQ(region->size() % HugePageRegion::kHugePage, 0u) << asked;
    EXPECT_GE(region->size(), asked);
    EXPECT_LT(region->size() - asked, HugePageRegion::kHugePage);
    // Writing the first and last byte checks that the whole reported size is usable.
    region->data()[0] = 'a';
    region->data()[region->size() - 1] = 'z';
  }
  // A request of zero bytes is refused with EINVAL.
  EXPECT_EQ(HugePageRegion::map(0).err(), EINVAL);
}

TEST(HugePageRegion, PopulatedMemoryIsWrittenWithoutFaults) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow of the region faults in on first use";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer's shadow of the region faults in on first use";
#endif
#endif
  Result<HugePageRegion> region = HugePageRegion::map(4 * HugePageRegion::kHugePage);
  ASSERT_TRUE(region.ok());
  const size_t length = 3 * HugePageRegion::kHugePage;
  // After populate over three huge pages starting at offset 100, touching a byte every 4096 bytes
  // in that range must add no minor faults.
  region->populate(100, length);
  const long before = minorFaults();
  for (size_t at = 100; at < 100 + length; at += 4096) region->data()[at] = 1;
  EXPECT_EQ(minorFaults() - before, 0);
  region->populate(region->size() - 10, 1000);  // cut at the end, not beyond
}

TEST(HugePageRegion, WorksWhenTheKernelRefusesTheAdvice) {
  int advised = 0;
  SysCalls table = realSysCalls();
  // Every madvise fails with EINVAL. The region must still work, and two calls are expected over
  // map and populate together.
  table.madvise = [&advised](void*, size_t, int) {
    ++advised;
    errno = EINVAL;
    return -1;
  };
  ScopedSysCalls scoped(table);
  Result<HugePageRegion> region = HugePageRegion::map(HugePageRegion::kHugePage);
  ASSERT_TRUE(region.ok());
  region->populate(0, region->size());  // falls back to touching each page
  EXPECT_EQ(advised, 2);
  EXPECT_EQ(region->data()[12345], 0);  // fresh memory reads as zeros
  region->data()[12345] = 7;
  EXPECT_EQ(region->data()[12345], 7);
}

TEST(HugePageRegion, NoMemoryIsReportedWithTheCall) {
  SysCalls table = realSysCalls();
  // mmap always fails with ENOMEM; the error must reach the caller with "mmap" in the message.
  table.mmap = [](void*, size_t, int, int, int, off_t) {
    errno = ENOMEM;
    return MAP_FAILED;
  };
  ScopedSysCalls scoped(table);
  Result<HugePageRegion> region = HugePageRegion::map(HugePageRegion::kHugePage);
  ASSERT_FALSE(region.ok());
  EXPECT_EQ(region.err(), ENOMEM);
  EXPECT_NE(region.status().message().find("mmap"), std::string::npos);
}

TEST(HugePageRegion, MovedRegionIsUnmappedOnce) {
  int unmapped = 0;
  SysCalls table = realSysCalls();
  // Counts munmap calls and still unmaps for real.
  table.munmap = [&unmapped, real = table.munmap](void* at, size_t length) {
    ++unmapped;
    return real(at, length);
  };
  ScopedSysCalls scoped(table);
  {
    Result<HugePageRegion> region = HugePageRegion::map(1);
    ASSERT_TRUE(region.ok());
    const int trimmed = unmapped;  // the unaligned head and tail given back
    HugePageRegion moved = std::move(*region);
    HugePageRegion other = std::move(moved);
    // Moving the region twice unmaps nothing more than the trimming did.
    EXPECT_EQ(unmapped, trimmed);
    unmapped = 0;
  }
  // Only the last owner unmaps when the scope closes, and it does so once; the moved-from objects
  // free nothing.
  EXPECT_EQ(unmapped, 1);
}

}  // namespace
}  // namespace zav::platform
