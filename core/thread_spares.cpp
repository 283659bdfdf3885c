/*
 * Sets a flag for the calling thread while an object lives; the destructor clears it before
 * freeing, so held() is already false then.
 */
#include "core/thread_spares.h"

#include "core/output_ring.h"
#include "core/text_reader.h"

namespace mcidwex {
namespace {

thread_local bool holding = false;

}  // namespace

ThreadSpares::ThreadSpares() {
    holding = true;
}

ThreadSpares::~ThreadSpares() {
    holding = false;
    TextReader::free_spare_buffer();
    OutputRing::free_spare_block();
}

bool ThreadSpares::held() {
    return holding;
}

}  // namespace mcidwex
