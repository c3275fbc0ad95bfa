#ifndef TESTS_GAME_PROCESS_H
#define TESTS_GAME_PROCESS_H

// The real game binary as a player meets it: started in a directory of the
// test's choosing with pipes to its standard streams, typed at, read from,
// and waited for with a time limit. The binary is named once, in
// gameBinary, by the test program's main.

#include "check.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

// The absolute path of the binary that Game starts.
inline std::string gameBinary;

// Long enough for a sanitizer build on a busy machine; a game that hangs
// fails its case instead of hanging the suite.
inline const auto runLimit = std::chrono::seconds(10);
inline const std::size_t outputLimit = 1 << 20;

// What a finished game left: its output and its exit status (-1 when it did
// not exit normally, -2 when it had to be killed for running too long or
// writing too much).
struct Outcome {
    std::string out;
    std::string err;
    int status = -1;
};

// One running game with pipes to its three standard streams.
class Game {
  public:
    // Starts the game binary with the argument vector args (args[0] is the
    // name the game sees as its own) in the working directory dir; the
    // standard streams named in closed (1 and 2) are closed for it instead,
    // and standard output goes to the file outputFile instead when one is
    // named.
    Game(const fs::path &dir, const std::vector<std::string> &args,
         std::initializer_list<int> closed = {}, const char *outputFile = nullptr)
    {
        int in[2], out[2], err[2];
        if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
            throw std::runtime_error("pipe failed");
        std::vector<char *> argv;
        for (const std::string &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);

        pid_ = fork();
        if (pid_ < 0)
            throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
                close(fd);
            for (int fd : closed)
                close(fd);
            if (outputFile != nullptr) {
                int file = open(outputFile, O_WRONLY);
                if (file < 0 || dup2(file, 1) < 0)
                    _exit(127);
                close(file);
            }
            // As from a shell: the test itself ignores SIGPIPE, the game must not.
            signal(SIGPIPE, SIG_DFL);
            if (chdir(dir.c_str()) == 0)
                execv(gameBinary.c_str(), argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        close(err[1]);
        in_ = in[1];
        out_ = out[0];
        err_ = err[0];
        deadline_ = std::chrono::steady_clock::now() + runLimit;
    }

    ~Game()
    {
        closeInput();
        for (int fd : {out_, err_})
            if (fd >= 0)
                close(fd);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Game(const Game &) = delete;
    Game &operator=(const Game &) = delete;

    // Types text; a game that has already left simply does not read it.
    void send(const std::string &text)
    {
        for (std::size_t done = 0; in_ >= 0 && done < text.size();) {
            ssize_t n = write(in_, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
    }

    void closeInput()
    {
        if (in_ >= 0)
            close(in_);
        in_ = -1;
    }

    // Goes away as a reader of standard output: the game's next write there
    // meets a pipe without a reader.
    void stopReading()
    {
        if (out_ >= 0)
            close(out_);
        out_ = -1;
    }

    // Reads output until standard output holds text, or the output ends or
    // the time runs out. Returns whether the text arrived.
    bool waitFor(const std::string &text)
    {
        while (outcome_.out.find(text) == std::string::npos)
            if (!readSome())
                return false;
        return true;
    }

    // Ends the input, takes the rest of the output and waits for the exit.
    Outcome finish()
    {
        closeInput();
        while (readSome()) {
        }
        int raw = 0;
        while (waitpid(pid_, &raw, WNOHANG) == 0) {
            if (flooded_ || std::chrono::steady_clock::now() > deadline_) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &raw, 0);
                pid_ = -1;
                outcome_.status = -2;
                return outcome_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pid_ = -1;
        outcome_.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return outcome_;
    }

    const std::string &out() const
    {
        return outcome_.out;
    }

  private:
    // Takes what is there on standard output and standard error; false once
    // both have ended or the time is up.
    bool readSome()
    {
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline_ - std::chrono::steady_clock::now());
        if (left.count() <= 0 || (out_ < 0 && err_ < 0))
            return false;
        int ready = poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            return true;
        if (ready <= 0)
            return false;
        drain(out_, fds[0].revents, outcome_.out);
        drain(err_, fds[1].revents, outcome_.err);
        // A game that prompts in a loop would fill the memory before its
        // time is up.
        flooded_ = outcome_.out.size() + outcome_.err.size() > outputLimit;
        return !flooded_ && (out_ >= 0 || err_ >= 0);
    }

    static void drain(int &fd, short revents, std::string &into)
    {
        if (fd < 0 || revents == 0)
            return;
        char buffer[4096];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            close(fd);
            fd = -1;
        }
    }

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::chrono::steady_clock::time_point deadline_;
    bool flooded_ = false;
    Outcome outcome_;
};

// Runs the game with all of input typed at once.
inline Outcome play(const fs::path &dir, const std::vector<std::string> &args,
                    const std::string &input)
{
    Game game(dir, args);
    game.send(input);
    return game.finish();
}

// The main of a test program that drives the game: the binary is its first
// argument, the cases to run (all when none) the rest.
inline int runWithGame(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "Usage: %s <game binary> [case ...]\n", argv[0]);
        return 2;
    }
    gameBinary = fs::absolute(argv[1]).string();
    // A game that leaves early must not take the test down when it is
    // written to.
    signal(SIGPIPE, SIG_IGN);
    return check::runAll(argc - 1, argv + 1);
}

#endif
