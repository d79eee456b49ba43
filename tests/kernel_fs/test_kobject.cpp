// kobjects and sysfs registration: reference counts, directories, duplicates,
// harmless removals and the misuse reports.
#include "fs_fixture.hpp"

#include "linux/gfp.h"

namespace fstest {
namespace {

// Checks how long directories and files live by creating kobjects, taking and dropping references,
// and then looking at the tree through stat, read and readdir. Misuse and duplicate names are
// queued as reports, and the tests fetch these by kind and count them. The attribute is shared, so
// a test that registers it removes it or drops its directory before it ends. The final test boots
// kernels of its own, since it needs the reports made at shutdown.
kobj_attribute g_a = __ATTR(a, 0444, probe_show, nullptr);

bool exists(FsTest &, const vk::Process &p, const char *path) { return vk::fs::stat(p, path).ok(); }

// Taking empties the whole queue, so reports of other kinds are lost and a second call sees only
// newer ones.
std::vector<vk::Splat> take_kind(const std::string &kind)
{
	std::vector<vk::Splat> got;
	for (auto &s : vk::take_splats())
		if (s.kind == kind)
			got.push_back(s);
	return got;
}

TEST_F(FsTest, DirectoryLivesAsLongAsTheLastReference)
{
	kobject *k = mkdir("k");
	EXPECT_STREQ(kobject_name(k), "k");
	// A second reference, so the first put below must leave the directory in place.
	in_kernel([&] { return kobject_get(k); });
	put(k);
	EXPECT_TRUE(exists(*this, proc, "/k"));
	put(k);
	EXPECT_FALSE(exists(*this, proc, "/k"));
}

TEST_F(FsTest, ChildHoldsItsParent)
{
	kobject *p = mkdir("p");
	kobject *c = mkdir("c", p);
	ASSERT_NE(c, nullptr);
	EXPECT_TRUE(exists(*this, proc, "/p/c"));
	put(p); // the child's reference keeps /p
	EXPECT_TRUE(exists(*this, proc, "/p/c"));
	// The child held the last reference to its parent, so this one put removes both directories.
	put(c);
	EXPECT_FALSE(exists(*this, proc, "/p"));
}

TEST_F(FsTest, DoublePutIsReportedNotACrash)
{
	kobject *k = mkdir("k");
	put(k);
	put(k);
	auto s = take_kind("misuse");
	ASSERT_EQ(s.size(), 1u);
	EXPECT_NE(s[0].text.find("'k' already released"), std::string::npos);
	// Taking a reference on a released object is reported as well, not only dropping one.
	in_kernel([&] { return kobject_get(k); });
	EXPECT_EQ(take_kind("misuse").size(), 1u);
}

TEST_F(FsTest, DuplicateNamesFailWithEEXISTAndAWarning)
{
	kobject *k = mkdir("k");
	EXPECT_EQ(mkdir("k"), nullptr);
	EXPECT_EQ(take_kind("warn").size(), 1u);
	EXPECT_EQ(add(k, g_a), 0);
	EXPECT_EQ(add(k, g_a), -EEXIST);
	auto w = take_kind("warn");
	ASSERT_EQ(w.size(), 1u);
	EXPECT_NE(w[0].text.find("cannot create duplicate filename '/k/a'"), std::string::npos);
	// Names have to be unique only within one directory, so /k/k can exist beside /k.
	kobject *same_name_elsewhere = mkdir("k", k);
	EXPECT_NE(same_name_elsewhere, nullptr);
	put(same_name_elsewhere);
	remove(k, g_a);
	put(k);
}

TEST_F(FsTest, RemovingANeverCreatedFileIsHarmless)
{
	kobject *k = mkdir("k");
	remove(k, g_a);
	in_kernel([&] {
		sysfs_remove_file(nullptr, &g_a.attr);
		return 0;
	});
	EXPECT_TRUE(vk::splats().empty());
	put(k);
}

TEST_F(FsTest, PutOfTheDirectoryRemovesItsFiles)
{
	kobject *k = mkdir("k");
	ASSERT_EQ(add(k, g_a), 0);
	int fd = open("/k/a", O_RDONLY);
	// The descriptor outlives the file: reads on it now fail with -ENODEV, but closing it still
	// succeeds.
	put(k);
	EXPECT_FALSE(exists(*this, proc, "/k/a"));
	EXPECT_EQ(read(fd, 10).first, -ENODEV);
	close(fd);
}

TEST_F(FsTest, CreatingInAReleasedParentIsMisuse)
{
	kobject *p = mkdir("p");
	put(p);
	EXPECT_EQ(mkdir("c", p), nullptr);
	EXPECT_EQ(take_kind("misuse").size(), 1u);
	EXPECT_EQ(add(p, g_a), -EINVAL);
	auto s = vk::take_splats();
	EXPECT_EQ(s.size(), 2u); // the misuse and the kernel's warning
}

} // namespace
} // namespace fstest

namespace fstest {
namespace {

TEST(KernelShutdown, ReportsWhatIsStillRegistered)
{
	{
		// The inner scope shuts this kernel down at its closing brace, after the process entry has
		// ended, so the reports must be collected outside it.
		vk::Kernel kernel;
		vk::Process p("t", 1);
		vk::detail::ProcessEntry e(p);
		kobject_create_and_add("forgotten", nullptr);
		// Order 0 is a single page, left allocated for the shutdown report to count.
		__get_free_pages(GFP_KERNEL, 0);
	}
	std::string all;
	for (auto &s : vk::take_splats())
		all += s.text;
	EXPECT_NE(all.find("kobject 'forgotten'"), std::string::npos) << all;
	EXPECT_NE(all.find("1 page(s)"), std::string::npos) << all;
	vk::Kernel again;
	vk::Process p("t", 1);
	EXPECT_TRUE(vk::fs::readdir(p, "/")->empty()) << "a new boot starts with an empty tree";
}

} // namespace
} // namespace fstest
