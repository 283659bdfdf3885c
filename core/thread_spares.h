#pragma once

namespace mcidwex {

// Lets the thread that holds it keep its small buffers from one file to the next (the input
// reader's read buffer, the output ring's first block), so a job converting screens one after
// the other allocates none of them per file. Promises: the buffers kept are freed when it
// goes; a thread that holds none keeps nothing. Needs: one at a time per thread, held for
// the thread's work (a job's whole life). The buffers sit in plain thread-local pointers: a
// thread-local object with a destructor is registered with the C library on first use, and
// that registration ends the process when it finds no memory.
class ThreadSpares {
  public:
    ThreadSpares();
    ~ThreadSpares();
    ThreadSpares(const ThreadSpares&) = delete;
    ThreadSpares& operator=(const ThreadSpares&) = delete;

    // Whether the calling thread holds one.
    static bool held();
};

}  // namespace mcidwex
