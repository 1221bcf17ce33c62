// Where the core looks for its plug-ins.
#include <gtest/gtest.h>

#include "plugin_loader.hpp"

namespace {

// A null lib_dir_env stands for an unset variable, a null core_path for an unknown location.
struct DirCase {
  const char* lib_dir_env;
  const char* core_path;
  const char* plugin_dir;
  const char* core_dir;
};

// The variable overrides only the plug-in folder, never the core's, and an empty one counts as
// unset. Results end in exactly one slash; a bare file name gives "./".
TEST(PluginDir, FollowsLibDirThenCoreFileThenLib) {
  const DirCase cases[] = {
      {nullptr, "/a/b/zelk_cppintm0.so", "/a/b/", "/a/b/"},
      {"", "/a/b/zelk_cppintm0.so", "/a/b/", "/a/b/"},
      {"/opt/x", "/a/b/zelk_cppintm0.so", "/opt/x/", "/a/b/"},
      {"/opt/x/", "/a/b/zelk_cppintm0.so", "/opt/x/", "/a/b/"},
      {"rel", nullptr, "rel/", "lib/"},
      {nullptr, "zelk_cppintm0.so", "./", "./"},
      {nullptr, "/zelk_cppintm0.so", "/", "/"},
      {nullptr, nullptr, "lib/", "lib/"},
      {nullptr, "", "lib/", "lib/"},
  };
  for (const DirCase& c : cases) {
    // A std::string cannot be built from a null pointer, hence the placeholders.
    SCOPED_TRACE(std::string(c.lib_dir_env ? c.lib_dir_env : "(unset)") + " / " + (c.core_path ? c.core_path : "(none)"));
    EXPECT_EQ(zelk::plugin_dir_from(c.lib_dir_env, c.core_path), c.plugin_dir);
    EXPECT_EQ(zelk::core_dir_from(c.core_path), c.core_dir);
  }
}

}  // namespace
