// Inode numbers of the mounted tree: stable per path, and the path of a number
// stays where it is while the table grows (requests keep it for their whole run).
#include <gtest/gtest.h>
#include <string>
#include "vboard/fuse.hpp"
#include "vboard/inode_table.hpp"

namespace boardtest {
namespace {

using namespace vboard;

TEST(InodeTable, APathKeepsItsNumberAndItsNumbersPathStaysPut)
{
	InodeTable t;
	const Ino ino = t.ino_of("/vumo/tiva/adc/UVers");
	const std::string *path = t.path_of(ino);
	ASSERT_NE(path, nullptr);
	for (int i = 0; i < 10000; ++i)
		t.ino_of("/vumo/tiva/adc/file" + std::to_string(i));
	EXPECT_EQ(t.ino_of("/vumo/tiva/adc/UVers"), ino);
	EXPECT_EQ(t.path_of(ino), path);
	EXPECT_EQ(*path, "/vumo/tiva/adc/UVers");
	EXPECT_EQ(*t.path_of(FUSE_ROOT_ID), "/");
	EXPECT_EQ(t.path_of(0), nullptr);
	EXPECT_EQ(t.path_of(ino + 10001), nullptr);
}

} // namespace
} // namespace boardtest
