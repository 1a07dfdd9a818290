// The Secret Service road, against a real GNOME Keyring on a private session bus. Each
// run of the probe is a program start of its own with a fresh bus and daemon, so a
// secret that opens in a later run has survived a restart of both.

#include "platform/data_protection.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/hex.hpp"
#include "platform/child_process.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace mirvak::platform {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::ScratchDir;
using namespace std::string_literals;

const fs::path kWithSecretService =
    fs::path(MIRVAK_TEST_SOURCE_DIR) / "tests/tools/secret-service/with-secret-service.sh";
constexpr const char* kKeyringPassword = "keyring-test-password";

struct Outcome {
    bool ok;
    std::string text;
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
    return out << (outcome.ok ? "ok " : "error ") << outcome.text;
}

std::vector<Outcome> parse(const std::string& output) {
    std::vector<Outcome> outcomes;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const auto space = line.find(' ');
        outcomes.push_back({line.substr(0, space) == "ok",
                            space == std::string::npos ? "" : line.substr(space + 1)});
    }
    return outcomes;
}

std::string seal_op(const std::string& name, std::string_view secret) {
    return "seal:" + name + ":" + hex_encode(secret);
}

std::string unseal_op(const std::string& sealed) {
    return "unseal:" + sealed;
}

std::string forget_op(const std::string& name) {
    return "forget:" + name;
}

class SecretService : public ::testing::Test {
protected:
    // Runs the probe's operations on a private bus with the service in `mode`
    // ("--password", "--locked" or "--absent").
    std::vector<Outcome> run(const std::string& mode, std::vector<std::string> operations) {
        std::vector<std::string> args = {"--keyring", keyring.string(), mode};
        if (mode == "--password") {
            args.emplace_back(kKeyringPassword);
        }
        args.emplace_back("--");
        args.emplace_back(MIRVAK_SECRET_PROBE);
        args.insert(args.end(), operations.begin(), operations.end());
        auto output = run_to_end(kWithSecretService, args, Output::Capture);
        EXPECT_TRUE(output) << output.error().display();
        if (!output) {
            return {};
        }
        EXPECT_EQ(output->exit_code, 0) << output->output;
        auto outcomes = parse(output->output);
        EXPECT_EQ(outcomes.size(), operations.size()) << output->output;
        return outcomes;
    }

    // Every byte the keyring folder holds, to look for a secret in.
    std::string keyring_bytes() const {
        std::string all;
        for (const auto& entry : fs::recursive_directory_iterator(keyring)) {
            if (entry.is_regular_file()) {
                std::ifstream file(entry.path(), std::ios::binary);
                all.append(std::istreambuf_iterator<char>(file), {});
            }
        }
        return all;
    }

    ScratchDir dir;
    fs::path keyring = dir / "keyring";
};

TEST_F(SecretService, SealedSecretsOpenAfterARestartAndHoldNothingOfTheSecret) {
    // Bytes a text form would lose or change: Cyrillic, a NUL, a trailing space.
    const std::string password = "пароль-stand-in\0tail "s;
    const std::string obfs = "obfs-stand-in-секрет";
    const auto sealed = run("--password", {seal_op("vpnServer.password", password),
                                           seal_op("vpnServer.obfs_password", obfs)});
    ASSERT_EQ(sealed.size(), 2u);
    for (const auto& outcome : sealed) {
        ASSERT_TRUE(outcome.ok) << outcome.text;
        EXPECT_TRUE(outcome.text.starts_with("secret-service:")) << outcome.text;
        EXPECT_EQ(outcome.text.find("stand-in"), std::string::npos) << outcome.text;
    }
    EXPECT_NE(sealed[0].text, sealed[1].text);

    // A new bus and a new daemon over the same keyring file.
    EXPECT_EQ(run("--password", {unseal_op(sealed[0].text), unseal_op(sealed[1].text)}),
              (std::vector<Outcome>{{true, hex_encode(password)}, {true, hex_encode(obfs)}}));
    // The keyring on disk is encrypted with the user's password.
    const std::string stored = keyring_bytes();
    EXPECT_FALSE(stored.empty());
    EXPECT_EQ(stored.find("stand-in"), std::string::npos);
}

TEST_F(SecretService, SealingAgainUnderANameReplacesOnlyThatName) {
    const auto outcomes = run(
        "--password", {seal_op("first", "one"), seal_op("second", "two"), seal_op("first", "three"),
                       unseal_op("secret-service:first"), unseal_op("secret-service:second")});
    ASSERT_EQ(outcomes.size(), 5u);
    EXPECT_EQ(outcomes[0], outcomes[2]);
    EXPECT_EQ(outcomes[3], (Outcome{true, hex_encode(std::string_view("three"))}));
    EXPECT_EQ(outcomes[4], (Outcome{true, hex_encode(std::string_view("two"))}));
}

// A location chosen without credentials drops those of the one before.
TEST_F(SecretService, ForgettingANameDropsOnlyItsItem) {
    const auto outcomes =
        run("--password", {seal_op("first", "one"), seal_op("second", "two"), forget_op("first"),
                           forget_op("never-sealed"), unseal_op("secret-service:first"),
                           unseal_op("secret-service:second")});
    ASSERT_EQ(outcomes.size(), 6u);
    EXPECT_EQ(outcomes[2], (Outcome{true, ""}));
    EXPECT_EQ(outcomes[3], (Outcome{true, ""}));
    EXPECT_EQ(outcomes[4], (Outcome{false, "no secret is kept under first"}));
    EXPECT_EQ(outcomes[5], (Outcome{true, hex_encode(std::string_view("two"))}));
    // Gone from the keyring file too, not only from the service's memory.
    EXPECT_EQ(run("--password", {unseal_op("secret-service:first")}),
              (std::vector<Outcome>{{false, "no secret is kept under first"}}));
}

TEST_F(SecretService, TextsThatAreNotSealedHereDoNotOpen) {
    const auto outcomes = run(
        "--password",
        {unseal_op(""), unseal_op("secret-service:"), unseal_op("secret-service:never-sealed"),
         unseal_op("dpapi:01000000d08c9ddf0115d1118c7a00c0"), unseal_op("sealed:v1:AAAA:BBBB")});
    ASSERT_EQ(outcomes.size(), 5u);
    for (const auto& outcome : outcomes) {
        EXPECT_FALSE(outcome.ok) << outcome.text;
    }
    EXPECT_EQ(outcomes[2].text, "no secret is kept under never-sealed");
}

TEST_F(SecretService, WithoutAServiceNothingIsSealedOrOpened) {
    const auto sealed = run("--password", {seal_op("kept", "stand-in-kept")});
    ASSERT_EQ(sealed.size(), 1u);
    ASSERT_TRUE(sealed[0].ok);

    // A bus on which no Secret Service runs, and a keyring that stays locked with no
    // way to ask the user for its password.
    for (const std::string mode : {"--absent", "--locked"}) {
        SCOPED_TRACE(mode);
        const auto outcomes = run(mode, {seal_op("other", "stand-in-other"),
                                         unseal_op(sealed[0].text), forget_op("kept")});
        ASSERT_EQ(outcomes.size(), 3u);
        EXPECT_FALSE(outcomes[0].ok) << outcomes[0].text;
        EXPECT_FALSE(outcomes[1].ok) << outcomes[1].text;
        if (mode == "--absent") {
            EXPECT_FALSE(outcomes[2].ok) << outcomes[2].text;
        }
        EXPECT_EQ(outcomes[1].text.find(hex_encode(std::string_view("stand-in-kept"))),
                  std::string::npos);
    }
}

TEST(SecretServiceBus, NoSessionBusToReachFailsToSeal) {
    const ScratchDir dir;
    const ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
    auto output = run_to_end(MIRVAK_SECRET_PROBE, {seal_op("name", "stand-in")}, Output::Capture);
    ASSERT_TRUE(output) << output.error().display();
    const auto outcomes = parse(output->output);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].ok);
    EXPECT_TRUE(outcomes[0].text.starts_with("the Secret Service is not available"))
        << outcomes[0].text;
}

}  // namespace
}  // namespace mirvak::platform
