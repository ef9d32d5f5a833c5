#pragma once

// Makes keys, certificates and PKCS#12 files for tests with the openssl
// command-line tool, run directly (no shell) in a given folder.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

// Runs `openssl` with the arguments; true when it exited with 0.
inline bool runOpenSSL(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"openssl"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

enum class TestKeyType { RSA, EC };

// A self-signed certificate with its key as PEM files "<name>.key" and "<name>.crt".
inline bool makeSelfSigned(const std::filesystem::path& dir, const std::string& name, const std::string& subject,
                           TestKeyType type = TestKeyType::RSA) {
    std::vector<std::string> keyArgs = type == TestKeyType::RSA
                                           ? std::vector<std::string>{"-newkey", "rsa:2048"}
                                           : std::vector<std::string>{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"};
    std::vector<std::string> args = {"req", "-x509", "-utf8", "-nodes", "-days", "30", "-subj", subject,
                                     "-keyout", (dir / (name + ".key")).string(), "-out", (dir / (name + ".crt")).string()};
    args.insert(args.begin() + 2, keyArgs.begin(), keyArgs.end());
    return runOpenSSL(args);
}

// "<name>.p12" from "<name>.key" and "<name>.crt"; without the key when `withKey` is false.
inline bool makePKCS12(const std::filesystem::path& dir, const std::string& name, const std::string& passphrase,
                       const std::string& friendlyName, bool withKey = true) {
    std::vector<std::string> args = {"pkcs12", "-export", "-in", (dir / (name + ".crt")).string(),
                                     "-out", (dir / (name + ".p12")).string(), "-passout", "pass:" + passphrase,
                                     "-name", friendlyName};
    if (withKey) {
        args.push_back("-inkey");
        args.push_back((dir / (name + ".key")).string());
    } else {
        args.push_back("-nokeys");
    }
    return runOpenSSL(args);
}

// "<name>.der" from "<name>.crt".
inline bool makeDER(const std::filesystem::path& dir, const std::string& name) {
    return runOpenSSL({"x509", "-in", (dir / (name + ".crt")).string(), "-outform", "DER", "-out",
                       (dir / (name + ".der")).string()});
}

} // namespace testsupport
