#pragma once

namespace mcidwex {

// Whatever holds the terminal's state for a run. Around a stop (Ctrl-Z) it gives the terminal
// back to the shell and takes it again when the process continues.
class TerminalOwner {
  public:
    virtual ~TerminalOwner() = default;
    // Before the process stops: cursor shown, colours reset, the terminal's settings restored.
    virtual void give_back() = 0;
    // After it continued: the terminal taken again and redrawn. In the background the terminal
    // is left to the shell (given back if still held) and this returns false; the following
    // checkpoints then ask again.
    virtual bool take_again() = 0;
};

// While it lives, SIGTSTP (unless the caller ignores it) and SIGCONT are served for the owner
// at checkpoints: the owner gives the terminal back, the process stops, and once it continues
// the owner takes the terminal again.
class JobControl {
  public:
    explicit JobControl(TerminalOwner& owner);
    ~JobControl();
    JobControl(const JobControl&) = delete;
    JobControl& operator=(const JobControl&) = delete;
};

}  // namespace mcidwex
