#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "platform/parport.h"
#include "platform/privilege.h"
#include "tests/test_support.h"

namespace lptrec {
namespace {

namespace fs = std::filesystem;

struct DiscoveryCase {
  const char* name;
  unsigned base;
  std::map<std::string, std::string> ports;  // entry name -> base-addr text
  const char* device;
  const char* why_not;
  const char* advice;
};

void PrintTo(const DiscoveryCase& c, std::ostream* os) { *os << c.name; }

// A /proc with the kernel's parport listing in it.
class ParportListing {
 public:
  explicit ParportListing(const std::map<std::string, std::string>& ports) {
    fs::create_directories(dir() / "default");  // the kernel's settings, not a port
    for (const auto& [name, base] : ports) {
      fs::create_directories(dir() / name / "devices");
      std::ofstream(dir() / name / "base-addr") << base;
    }
  }
  fs::path proc() const { return root_.path(); }
  fs::path dir() const { return root_.path() / "sys/dev/parport"; }

 private:
  test::ScratchDir root_;
};

class Discovery : public testing::TestWithParam<DiscoveryCase> {};

TEST_P(Discovery, FindsThePortAtTheBase) {
  const auto& c = GetParam();
  const ParportListing listing(c.ports);
  std::string device;
  const auto why_not = find_parport(listing.proc(), c.base, device);
  EXPECT_EQ(device, c.device);
  EXPECT_EQ(why_not.value_or(""), c.why_not);
  if (why_not) {
    EXPECT_EQ(rebuild_advice(listing.proc()), c.advice);
  }
}

INSTANTIATE_TEST_SUITE_P(
    , Discovery,
    testing::Values(
        DiscoveryCase{
            "NoPort", 0x278, {}, "", "no parallel port at 0x278 (the kernel lists none)", ""},
        DiscoveryCase{"OnlyAt0x378",
                      0x278,
                      {{"parport0", "888\t1912\n"}},
                      "",
                      "no parallel port at 0x278 (the kernel lists parport0 at 0x378)",
                      "To use a port the kernel lists, build for its base: "
                      "cmake -B build -DLPTREC_PORT_BASE=0x378 (parport0)"},
        DiscoveryCase{"AmongOthers",
                      0x278,
                      {{"parport0", "888\t1912\n"}, {"parport1", "632\t1656\n"}},
                      "/dev/parport1",
                      "",
                      ""},
        // A PCI card: a base above 0x3ff, an extended base of its own.
        DiscoveryCase{"CardAt0xd010",
                      0xd010,
                      {{"parport0", "888\t1912\n"}, {"parport1", "53264\t53256\n"}},
                      "/dev/parport1",
                      "",
                      ""},
        DiscoveryCase{"BothElsewhere",
                      0x278,
                      {{"parport0", "888\t1912\n"}, {"parport1", "53264\t53256\n"}},
                      "",
                      "no parallel port at 0x278 (the kernel lists parport0 at 0x378, parport1 "
                      "at 0xd010)",
                      "To use a port the kernel lists, build for its base: "
                      "cmake -B build -DLPTREC_PORT_BASE=0x378 (parport0), "
                      "cmake -B build -DLPTREC_PORT_BASE=0xd010 (parport1)"},
        DiscoveryCase{"Malformed",
                      0x278,
                      {{"parport0", "0x278\n"}, {"parport2", ""}, {"parportx", "632\n"}},
                      "",
                      "no parallel port at 0x278 (the kernel lists parport0 at an unreadable "
                      "address, parport2 at an unreadable address)",
                      ""}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(DiscoveryWithoutListing, SaysTheKernelHasNoPort) {
  test::ScratchDir root;
  std::string device;
  EXPECT_EQ(find_parport(root.path(), kPortBase, device),
            "no parallel port is registered with the kernel (" +
                (root.path() / "sys/dev/parport").string() + ": No such file or directory)");
  EXPECT_EQ(device, "");
  EXPECT_EQ(rebuild_advice(root.path()), "");
}

TEST(DiscoveryHolder, NamesTheDriverTheKernelGaveThePortTo) {
  const ParportListing listing({{"parport0", "632\n"}, {"parport1", "888\n"}});
  std::ofstream(listing.dir() / "parport0/devices/active") << "ppdev0\n";
  std::ofstream(listing.dir() / "parport1/devices/active") << "none\n";
  EXPECT_EQ(parport_holder(listing.proc(), "/dev/parport0"), "ppdev0");
  EXPECT_EQ(parport_holder(listing.proc(), "/dev/parport1"), "");
  EXPECT_EQ(parport_holder(listing.proc(), "/dev/parport2"), "");
}

struct PrivilegeCase {
  const char* name;
  ProcessIds ids;
  const char* sudo_uid;
  const char* sudo_gid;
  std::optional<PrivilegeDrop> expected;
  const char* why = nullptr;  // the refusal, if any
};

void PrintTo(const PrivilegeCase& c, std::ostream* os) { *os << c.name; }

class Privilege : public testing::TestWithParam<PrivilegeCase> {};

TEST_P(Privilege, DecidesWhomToBecome) {
  const auto& c = GetParam();
  std::optional<PrivilegeDrop> drop = PrivilegeDrop{4321, 4321, false};  // stale on purpose
  const auto why = privilege_drop_for(c.ids, c.sudo_uid, c.sudo_gid, drop);
  EXPECT_EQ(why.value_or("(none)"), c.why != nullptr ? c.why : "(none)");
  ASSERT_EQ(drop.has_value(), c.expected.has_value());
  if (drop) {
    EXPECT_EQ(drop->uid, c.expected->uid);
    EXPECT_EQ(drop->gid, c.expected->gid);
    EXPECT_EQ(drop->from_sudo, c.expected->from_sudo);
  }
}

constexpr char kBadUid[] =
    "cannot give up root rights: SUDO_UID is not a valid user id; not capturing as root";
constexpr char kBadGid[] =
    "cannot give up root rights: SUDO_GID is not a valid group id; not capturing as root";

INSTANTIATE_TEST_SUITE_P(
    , Privilege,
    testing::Values(
        PrivilegeCase{"PlainUser", {1000, 1000, 1000}, nullptr, nullptr, std::nullopt},
        // Anyone can set the sudo variables: they count only for real root.
        PrivilegeCase{"UserWithForgedSudoVariables", {1000, 1000, 1000}, "0", "0", std::nullopt},
        PrivilegeCase{
            "SetuidRoot", {1000, 0, 100}, nullptr, nullptr, PrivilegeDrop{1000, 100, false}},
        PrivilegeCase{"SetuidRootIgnoresSudoVariables",
                      {1000, 0, 100},
                      "-1",
                      "abc",
                      PrivilegeDrop{1000, 100, false}},
        PrivilegeCase{
            "RootThroughSudo", {0, 0, 0}, "1000", "1001", PrivilegeDrop{1000, 1001, true}},
        PrivilegeCase{"RootLoggedIn", {0, 0, 0}, nullptr, nullptr, std::nullopt},
        PrivilegeCase{"SudoToRootItself", {0, 0, 0}, "0", "0", std::nullopt},
        PrivilegeCase{"SudoUidMinusOne", {0, 0, 0}, "-1", "1000", std::nullopt, kBadUid},
        PrivilegeCase{"SudoUidNotANumber", {0, 0, 0}, "abc", "1000", std::nullopt, kBadUid},
        PrivilegeCase{"SudoUidWithPlus", {0, 0, 0}, "+65534", "65534", std::nullopt, kBadUid},
        PrivilegeCase{"SudoUidTrailing", {0, 0, 0}, "1000x", "1000", std::nullopt, kBadUid},
        PrivilegeCase{"SudoUidEmpty", {0, 0, 0}, "", "1000", std::nullopt, kBadUid},
        PrivilegeCase{"SudoUidOutOfRange", {0, 0, 0}, "99999999999", "1000", std::nullopt, kBadUid},
        // setresuid() takes the all-ones id for "no change".
        PrivilegeCase{"SudoUidUnchanged", {0, 0, 0}, "4294967295", "1000", std::nullopt, kBadUid},
        PrivilegeCase{"SudoGidUnchanged", {0, 0, 0}, "1000", "4294967295", std::nullopt, kBadGid},
        PrivilegeCase{"SudoGidMinusOne", {0, 0, 0}, "1000", "-1", std::nullopt, kBadGid},
        PrivilegeCase{"SudoGidOfRootItself", {0, 0, 0}, "0", "x", std::nullopt, kBadGid},
        PrivilegeCase{"MissingSudoGid", {0, 0, 0}, "1000", nullptr, std::nullopt, kBadGid},
        PrivilegeCase{"MissingSudoUid", {0, 0, 0}, nullptr, "1000", std::nullopt, kBadUid}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace lptrec
