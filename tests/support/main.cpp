// Test main for every suite: a test that ends with kernel splats it did not take
// (vk::take_splats) fails, and the splats are printed.
#include <gtest/gtest.h>
#include "vk/splat.hpp"

namespace {

class SplatCheck : public testing::EmptyTestEventListener {
	void OnTestStart(const testing::TestInfo &) override { vk::take_splats(); }

	void OnTestEnd(const testing::TestInfo &) override
	{
		for (auto &s : vk::take_splats())
			ADD_FAILURE() << "kernel splat (" << s.kind << "):\n" << s.text;
	}
};

} // namespace

int main(int argc, char **argv)
{
	testing::InitGoogleTest(&argc, argv);
	testing::UnitTest::GetInstance()->listeners().Append(new SplatCheck);
	return RUN_ALL_TESTS();
}
