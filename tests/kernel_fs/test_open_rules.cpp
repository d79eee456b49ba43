// Who may open which attribute for what: the normal permission check, then
// kernfs's own check that even root does not pass.
#include "fs_fixture.hpp"

namespace fstest {
namespace {

// Each case registers one attribute with a chosen mode and handlers, opens it under chosen
// credentials and compares the outcome, where 0 stands for any valid descriptor and other values
// are the exact negative errno. The parameterised test builds both the attribute and the calling
// process from the case. A separate test covers directories and missing paths.
struct OpenCase {
	const char *name;
	umode_t mode;
	bool show, store;
	int flags;
	vk::Cred cred;
	int result; // 0: opens
};

// sysfs keeps a pointer to an added attribute, so this outlives the tests; a case rewrites it only
// before its own add().
kobj_attribute g_attr;

class OpenRules : public FsTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenRules, Text)
{
	const auto &c = GetParam();
	g_attr = kobj_attribute{{"f", c.mode}, c.show ? probe_show : nullptr, c.store ? probe_store : nullptr};
	kobject *d = mkdir("d");
	ASSERT_EQ(add(d, g_attr), 0);
	vk::Process who("tool", 77, c.cred);
	int fd = open("/d/f", c.flags, &who);
	if (c.result == 0) {
		EXPECT_GE(fd, 0);
		if (fd >= 0) {
			// Closed as who, the process that opened it, not as the fixture's proc.
			EXPECT_EQ(vk::fs::close(who, fd), 0);
		}
	} else {
		EXPECT_EQ(fd, c.result);
	}
	remove(d, g_attr);
	put(d);
}

const vk::Cred root{0, 0};
const vk::Cred user{1000, 1000};
// With gid 0 the group bits apply, so 0640 opens for reading; user has neither id and falls to the
// other bits.
const vk::Cred group0{1000, 0};

// A direction needs both its mode bit and its handler, even for root: 0444 with a store handler
// and 0644 without one both refuse O_WRONLY. O_RDWR needs both directions.
INSTANTIATE_TEST_SUITE_P(
	Kernfs, OpenRules,
	::testing::Values(
		OpenCase{"RootReadsReadOnly", 0444, true, false, O_RDONLY, root, 0},
		OpenCase{"RootCannotWriteReadOnly", 0444, true, true, O_WRONLY, root, -EACCES},
		OpenCase{"RootCannotReadWriteOnly", 0200, true, true, O_RDONLY, root, -EACCES},
		OpenCase{"RootWritesWriteOnly", 0200, false, true, O_WRONLY, root, 0},
		OpenCase{"RootCannotWriteWithoutStore", 0644, true, false, O_WRONLY, root, -EACCES},
		OpenCase{"RootCannotReadWithoutShow", 0644, false, true, O_RDONLY, root, -EACCES},
		OpenCase{"RootReadWrite", 0644, true, true, O_RDWR, root, 0},
		OpenCase{"RootReadWriteNeedsBoth", 0644, true, false, O_RDWR, root, -EACCES},
		OpenCase{"RootOwnerBitsSuffice", 0600, true, true, O_RDWR, root, 0},
		OpenCase{"UserReads0444", 0444, true, false, O_RDONLY, user, 0},
		OpenCase{"UserCannotWrite0644", 0644, true, true, O_WRONLY, user, -EACCES},
		OpenCase{"UserCannotRead0600", 0600, true, true, O_RDONLY, user, -EACCES},
		OpenCase{"UserCannotRead0640", 0640, true, true, O_RDONLY, user, -EACCES},
		OpenCase{"GroupRootReads0640", 0640, true, true, O_RDONLY, group0, 0},
		OpenCase{"UserWrites0666", 0666, true, true, O_RDWR, user, 0}),
	[](const auto &info) { return std::string(info.param.name); });

TEST_F(FsTest, DirectoriesOpenForReadingOnly)
{
	kobject *d = mkdir("d");
	int fd = open("/d", O_RDONLY);
	EXPECT_GE(fd, 0);
	char b[4];
	EXPECT_EQ(vk::fs::read(proc, fd, b, 4), -EISDIR);
	close(fd);
	EXPECT_EQ(open("/d", O_WRONLY), -EISDIR);
	EXPECT_EQ(open("/missing", O_RDONLY), -ENOENT);
	put(d);
}

} // namespace
} // namespace fstest
