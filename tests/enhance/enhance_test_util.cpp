/*
 * Runs programs and prepares files for the enhancement tests. A program's two output streams are
 * gathered in one temporary file and returned with its exit code, and both the tool runs and the
 * JSON schema check go through that same path. Tests work in a temporary directory that is removed
 * with its object, and fill it with copies of a sample image and its companion files.
 */
#include "enhance_test_util.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

extern char** environ;

namespace enhance_test {

namespace fs = std::filesystem;

ToolRun RunProgram(const std::string& program, const std::vector<std::string>& args) {
    ToolRun run;
    char tmpl[] = "/tmp/enhance-test-out-XXXXXX";
    const int fd = mkstemp(tmpl);
    // Returns the ToolRun with its default values, as does a spawn that fails below, apart from
    // the output.
    if (fd < 0) return run;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fd, 1);
    posix_spawn_file_actions_adddup2(&fa, fd, 2);
    // This vector owns the strings that argv points into, so it must be complete before the
    // pointers are taken and must outlive the spawn.
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, program.c_str(), &fa, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        // Death by a signal is reported as a shell would: signal 11 gives 128 + 11 = 139.
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&fa);
    close(fd);
    // Opened anew by name, so reading starts at the beginning; the child's writes have moved the
    // offset that `fd` shares with it.
    std::ifstream in(tmpl);
    std::stringstream ss;
    ss << in.rdbuf();
    run.output = ss.str();
    unlink(tmpl);
    return run;
}

ToolRun RunTool(const std::vector<std::string>& args) { return RunProgram(ENHANCE_TOOL, args); }

TempDir::TempDir() {
    std::random_device rd;
    path = fs::temp_directory_path() / ("enhance-test-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(path);
}

TempDir::~TempDir() {
    std::error_code ec;
    // Gives the owner access again in case a test took it away, which would block the removal. The
    // error code keeps the destructor from throwing.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
}

std::vector<std::string> ListDir(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

nlohmann::json ReadJson(const fs::path& file) {
    std::ifstream in(file);
    // Throws if the file is missing or is not valid JSON.
    return nlohmann::json::parse(in);
}

std::string SchemaErrors(const fs::path& file) {
    // An uncaught Python exception ends the script with a code other than 0 and prints its
    // traceback, which becomes the result. An empty string means the file fits the schema.
    const ToolRun r = RunProgram("/usr/bin/python3", {"-c",
                                                      "import json,sys,jsonschema\n"
                                                      "s=json.load(open(sys.argv[1]));d=json.load(open(sys.argv[2]))\n"
                                                      "jsonschema.Draft202012Validator.check_schema(s)\n"
                                                      "jsonschema.validate(d,s,cls=jsonschema.Draft202012Validator)\n",
                                                      ENHANCE_SCHEMA, file.string()});
    return r.exitCode == 0 ? std::string() : r.output;
}

fs::path Samples() { return ENHANCE_SAMPLES; }

// The mask, skin and faces files must share the image's stem, so all four are renamed together.
// Returns the path of the image.
fs::path CopySample(const fs::path& dir, const std::string& name) {
    fs::create_directories(dir);
    fs::copy_file(Samples() / "portrait.jpg", dir / (name + ".jpg"), fs::copy_options::overwrite_existing);
    fs::copy_file(Samples() / "portrait.mask.png", dir / (name + ".mask.png"), fs::copy_options::overwrite_existing);
    fs::copy_file(Samples() / "portrait.skin.png", dir / (name + ".skin.png"), fs::copy_options::overwrite_existing);
    fs::copy_file(Samples() / "portrait.faces.json", dir / (name + ".faces.json"),
                  fs::copy_options::overwrite_existing);
    return dir / (name + ".jpg");
}

}  // namespace enhance_test
