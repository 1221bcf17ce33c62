// The system texts, read from files and commands that the tests provide.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "solver_result.hpp"
#include "sysinfo.hpp"
#include "zelk/solver_api.h"

namespace {

using zelk::sysinfo::Sources;

// A temporary folder whose files stand in for /proc, /sys, /etc and lscpu;
// by default every source is missing.
class FakeSystem : public ::testing::Test {
 protected:
  // mkdtemp overwrites the X's in place, so the pattern must be a writable array. The paths are
  // only set here; a test creates just the files it wants to be found.
  void SetUp() override {
    char pattern[] = "/tmp/zelk_sysinfo_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    src_.cpuinfo = root_ + "/cpuinfo";
    src_.cpuinfo_max_freq = root_ + "/cpuinfo_max_freq";
    src_.scaling_max_freq = root_ + "/scaling_max_freq";
    src_.cpu_sys_dir = root_ + "/cpu";
    src_.devicetree_model = root_ + "/model";
    src_.os_release = root_ + "/os-release";
    src_.lscpu = {root_ + "/lscpu"};
  }
  void TearDown() override { std::system(("rm -rf '" + root_ + "'").c_str()); }

  // Creates missing parent folders and replaces earlier content, so a test can rewrite a source
  // midway. The temporary stream closes at the end of its statement, so the text is on disk before
  // anything reads or runs the file; binary mode keeps a 0 byte intact.
  void write(const std::string& path, const std::string& text) {
    std::system(("mkdir -p \"$(dirname '" + path + "')\"").c_str());
    std::ofstream(path, std::ios::binary) << text;
  }
  // An lscpu stand-in that prints `body` (shell commands).
  void fake_lscpu(const std::string& body) {
    write(src_.lscpu[0], "#!/bin/sh\n" + body + "\n");
    chmod(src_.lscpu[0].c_str(), 0755);
  }

  std::string root_;
  Sources src_;
};

// The text from the @ on is dropped together with the space before it. Without a "model name"
// line, the capitalised "Processor" line supplies the name.
TEST_F(FakeSystem, CpuNameFromCpuinfoCutsFrequency) {
  write(src_.cpuinfo, "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) CPU E5-2680 @ 2.70GHz\n");
  EXPECT_EQ(zelk::sysinfo::cpu_model_name(src_), "Intel(R) Xeon(R) CPU E5-2680");
  write(src_.cpuinfo, "Processor\t: AArch64 Processor rev 4\nHardware\t: Board\n");
  EXPECT_EQ(zelk::sysinfo::cpu_model_name(src_), "AArch64 Processor rev 4");
}

// Each step removes or spoils the source used before it, so the next fallback has to answer, down
// to the fixed unknown text.
TEST_F(FakeSystem, CpuNameFromArmPartTableThenLscpuThenDevicetree) {
  write(src_.cpuinfo, "processor\t: 0\nCPU implementer\t: 0x41\nCPU architecture: 8\nCPU part\t: 0xd0c\n");
  EXPECT_EQ(zelk::sysinfo::cpu_model_name(src_), "ARM Neoverse-N1");

  // A part the table lacks falls through to lscpu, run with the C locale.
  write(src_.cpuinfo, "CPU implementer\t: 0x41\nCPU part\t: 0xfff\n");
  // The script echoes its own locale variables, so "Fake C/C" shows that both were set to C for
  // the child process.
  fake_lscpu("echo 'Architecture: aarch64'\necho \"Model name:   Fake $LC_ALL/$LANG\"\necho 'BIOS Model name: x' >&2");
  EXPECT_EQ(zelk::sysinfo::cpu_model_name(src_), "Fake C/C");

  // Without lscpu: the devicetree model, its trailing 0 byte dropped.
  std::remove(src_.lscpu[0].c_str());
  // The 0 byte is appended as a character because a plain C string would end before it.
  write(src_.devicetree_model, std::string("Raspberry Pi 4 Model B", 22) + '\0');
  EXPECT_EQ(zelk::sysinfo::cpu_model_name(src_), "Raspberry Pi 4 Model B");

  std::remove(src_.devicetree_model.c_str());
  EXPECT_EQ(zelk::sysinfo::cpu_model_name(src_), "(unknown CPU)");
}

TEST_F(FakeSystem, LscpuLineWithoutColonGivesNothing) {
  // The first line matches the key regardless of case and settles the answer although it has no
  // colon; the well-formed line after it is not used.
  fake_lscpu("echo 'model NAME without colon'\necho 'Model name: later'");
  EXPECT_FALSE(zelk::sysinfo::lscpu_value(src_.lscpu, "Model name").has_value());
  EXPECT_FALSE(zelk::sysinfo::lscpu_value({root_ + "/no-such-program"}, "Model name").has_value());
}

// Sources are added from the least to the most preferred and stay in place, so each new value must
// win over all those before it.
TEST_F(FakeSystem, MaxFrequencySources) {
  EXPECT_FALSE(zelk::sysinfo::cpu_max_ghz(src_).has_value());

  // The largest readable value counts, 2000 MHz = 2.0 GHz, and the junk line is skipped.
  write(src_.cpuinfo, "cpu MHz\t\t: 1200.5\ncpu MHz\t\t: 2000.0\ncpu MHz\t\t: junk\n");
  EXPECT_DOUBLE_EQ(*zelk::sysinfo::cpu_max_ghz(src_), 2.0);

  fake_lscpu("echo 'CPU max MHz:  2400.0000'");
  EXPECT_DOUBLE_EQ(*zelk::sysinfo::cpu_max_ghz(src_), 2.4);

  // The frequency files hold kHz: 3100000 / 10^6 = 3.1 GHz.
  write(src_.scaling_max_freq, "3100000\n");
  EXPECT_DOUBLE_EQ(*zelk::sysinfo::cpu_max_ghz(src_), 3.1);

  write(src_.cpuinfo_max_freq, " 3500000 \n");
  EXPECT_DOUBLE_EQ(*zelk::sysinfo::cpu_max_ghz(src_), 3.5);
}

TEST_F(FakeSystem, PhysicalCoresFromTopologyThenCpuinfo) {
  EXPECT_FALSE(zelk::sysinfo::physical_core_count(src_, 4).has_value());

  // Cores are distinct pairs of physical id and core id: (0,0) occurs twice, then (1,0) and (1,5),
  // which makes 3. Core id 0 on another package is another core.
  write(src_.cpuinfo,
        "processor\t: 0\nphysical id\t: 0\ncore id\t\t: 0\n\n"
        "processor\t: 1\nphysical id\t: 0\ncore id\t\t: 0\n\n"
        "processor\t: 2\nphysical id\t: 1\ncore id\t\t: 0\n\n"
        "processor\t: 3\nphysical id\t: 1\ncore id\t\t: 5\n");
  EXPECT_EQ(zelk::sysinfo::physical_core_count(src_, 4), 3u);

  // Three processors on two distinct pairs give 2, while cpuinfo still says 3, so the topology
  // files take precedence.
  const std::pair<int, int> topology[] = {{0, 0}, {0, 0}, {0, 1}};
  for (int i = 0; i < 3; ++i) {
    const std::string dir = src_.cpu_sys_dir + "/cpu" + std::to_string(i) + "/topology/";
    write(dir + "physical_package_id", std::to_string(topology[i].first) + "\n");
    write(dir + "core_id", std::to_string(topology[i].second) + "\n");
  }
  EXPECT_EQ(zelk::sysinfo::physical_core_count(src_, 3), 2u);
  // With no online processors the topology files are not read.
  EXPECT_EQ(zelk::sysinfo::physical_core_count(src_, 0), 3u);
}

// A missing frequency or core count is printed as (unknown), but a thread count of zero or less
// drops its part altogether.
TEST(CpuSummary, FormatsKnownAndUnknownParts) {
  EXPECT_EQ(zelk::sysinfo::cpu_summary("X", 3.5, 8, 16), "X  (max 3.50 GHz, 8 cores, 16 threads)");
  EXPECT_EQ(zelk::sysinfo::cpu_summary("X", std::nullopt, std::nullopt, 0), "X  (max (unknown) GHz, (unknown) cores)");
  EXPECT_EQ(zelk::sysinfo::cpu_summary("Y", 2.0, std::nullopt, -1), "Y  (max 2.00 GHz, (unknown) cores)");
}

TEST_F(FakeSystem, OsDescription) {
  // A non-empty PRETTY_NAME wins; otherwise NAME and VERSION are joined by a space. An empty
  // VERSION leaves no trailing space, a NAME that is present but empty still gives " 2", and an
  // absent NAME becomes Linux. Of repeated keys the last one counts.
  const std::pair<const char*, const char*> cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME=\"\"\nNAME=Foo\nVERSION=1\n", "Foo 1"},
      {"# comment\nNAME='Bar'\nVERSION=\"\"\n", "Bar"},
      {"NAME=\nVERSION=2\n", " 2"},
      {"VERSION=3\n", "Linux 3"},
      {"NAME=Old\nNAME=New\nnot a pair\n", "New"},
      {"", "Linux"},
  };
  for (const auto& [text, expected] : cases) {
    write(src_.os_release, text);
    EXPECT_EQ(zelk::sysinfo::os_description(src_.os_release), expected) << text;
  }
  EXPECT_EQ(zelk::sysinfo::os_description(root_ + "/missing"), "Linux");
}

TEST(GpuNames, CountsNamesInOrderAndClosesTheLibrary) {
  const std::string nvml = ZELK_TEST_NVML_STANDIN;
  // The entry "!" adds nothing to the counts, and A comes out before B although B is listed first.
  // The library path that does not exist is passed over for the next one.
  setenv("ZELK_TEST_NVML_DEVICES", "B,A,!,A", 1);
  EXPECT_EQ(zelk::sysinfo::gpu_names({"/no/such/libnvidia-ml.so.1", nvml}), "A x2, B x1");
  // Closed after the query (the stand-in also aborts when unloaded while
  // initialised).
  EXPECT_EQ(dlopen(nvml.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);

  setenv("ZELK_TEST_NVML_DEVICES", "", 1);
  EXPECT_EQ(zelk::sysinfo::gpu_names({nvml}), "(none)");
  setenv("ZELK_TEST_NVML_DEVICES", "Solo", 1);
  // A device is listed, yet a failed initialisation still reads as no GPU. Once the variable is
  // gone the same call finds it, so the failure is not remembered.
  setenv("ZELK_TEST_NVML_INIT_FAIL", "1", 1);
  EXPECT_EQ(zelk::sysinfo::gpu_names({nvml}), "(none)");
  unsetenv("ZELK_TEST_NVML_INIT_FAIL");
  EXPECT_EQ(zelk::sysinfo::gpu_names({nvml}), "Solo x1");
  unsetenv("ZELK_TEST_NVML_DEVICES");

  EXPECT_EQ(zelk::sysinfo::gpu_names({"/no/such/libnvidia-ml.so.1"}), "(none)");
  EXPECT_EQ(zelk::sysinfo::gpu_names({}), "(none)");
}

TEST(ConstStr, AnswersExactKeysOnly) {
  EXPECT_STREQ(zelk_const_str("version"), "2026.07.02");
  // The day is padded with a space, not a zero, hence the blank in its character class.
  EXPECT_TRUE(::testing::internal::RE::FullMatch(zelk_const_str("compilation_date"),
                                                 "[A-Z][a-z][a-z] [ 123][0-9] [0-9][0-9][0-9][0-9]"));
  EXPECT_EQ(zelk_const_str("cpu_threads"), std::to_string(sysconf(_SC_NPROCESSORS_ONLN)));
  // The last byte stays outside the length passed on, so the name is terminated even if
  // gethostname truncates it.
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  EXPECT_STREQ(zelk_const_str("hostname"), host);
  // Default Sources describe the real machine, so both sides read the same system.
  EXPECT_EQ(zelk_const_str("cpu_name"), zelk::sysinfo::cpu_model_name(Sources{}));
  EXPECT_TRUE(::testing::internal::RE::FullMatch(zelk_const_str("total_ram"), "[0-9]+\\.[0-9][0-9][0-9] GiB"));
  // Near misses (a prefix, a trailing space, another case) must not match; they and null get the
  // same fixed text, not a null pointer.
  for (const char* bad : {"", "versio", "version ", "VERSION", "cpu"}) {
    EXPECT_STREQ(zelk_const_str(bad), "Invalid string parameter") << bad;
  }
  EXPECT_STREQ(zelk_const_str(nullptr), "Invalid string parameter");
}

TEST(SystemInfo, AppendsFourPairsInOrder) {
  zelk::SolverResult result;
  // An entry made beforehand has to stay first, with the system pairs after it.
  result.add_info("run_time", "0.1");
  zelk::sysinfo::append_system_info(result);
  ASSERT_EQ(result.info.size(), 5u);
  const char* keys[] = {"run_time", "os", "cpu", "gpu", "ram"};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_STREQ(result.info[i].key.get(), keys[i]);
  EXPECT_EQ(result.info[2].value.get(), zelk::sysinfo::cpu_text());
  // rfind from position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(std::string(result.info[2].value.get()).rfind(zelk::sysinfo::cpu_name() + "  (max ", 0), 0u);
}

}  // namespace
