// Random sequences of console operations on the screen model and on redirected output: no
// crash, the cursor always on the screen (column 81 only after a character in column 80), and
// only out-of-range arguments ending in a fatal error.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/fatal_error.h"
#include "fuzz/fuzz_check.h"
#include "screen/number_text.h"
#include "screen/redirected_console.h"
#include "screen/screen_model.h"

using namespace mcidwex;

namespace {

// Turns the fuzzer's bytes into operations and arguments, front to back. The data must outlive the
// reader, which keeps only the pointer.
class Reader {
  public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool more() const { return pos_ < size_; }
    // Past the end it yields 0 instead of failing, so an operation cut off by the end of the input
    // still gets a full set of arguments.
    int byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    // Gives -64 to 191, so arguments fall below, inside and above the accepted ranges.
    int signed_small() { return byte() - 64; }
    // At most 99 characters, fewer when the input runs out, and any byte value may occur. That is
    // long enough to run past column 80 from any start beyond the first columns.
    std::string text() {
        const int length = byte() % 100;
        std::string t;
        for (int i = 0; i < length && more(); ++i) t += static_cast<char>(byte());
        return t;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

void check_model(const ScreenModel& m) {
    FUZZ_CHECK(m.cursor_row() >= 1 && m.cursor_row() <= ScreenModel::kRows);
    // Column 81 is the state after a character in column 80, before the cursor has moved to the
    // next row.
    FUZZ_CHECK(m.cursor_column() >= 1 && m.cursor_column() <= ScreenModel::kColumns + 1);
    FUZZ_CHECK((m.current_attribute() & 0x70) == 0);  // the background never changes
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Opened on the first run and shared by all later ones, so repeated runs do not use up
    // descriptors.
    static const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ScreenModel model;
    RedirectedConsole redirected(null_fd, 256, std::nullopt);
    Reader in(data, size);
    while (in.more()) {
        const int op = in.byte() % 8;
        // Set before the console calls in each case, because the catch block must know whether the
        // refusal was due.
        bool refused_arguments = false;
        try {
            switch (op) {
                case 0:
                    model.clear_screen();
                    redirected.clear_screen();
                    break;
                case 1: {
                    const int n = in.signed_small();
                    // Byte 95 gives 31, the last colour accepted; byte 96 gives 32 and must be
                    // refused, as must byte 63, which gives -1.
                    refused_arguments = n < 0 || n > 31;
                    model.set_colour(n);
                    redirected.set_colour(n);
                    break;
                }
                case 2: {
                    // Columns from -192 to 573, and none counts as refusable: a tab must cope with
                    // each of them without a fatal error.
                    const int n = in.signed_small() * 3;
                    model.tab_to_column(n);
                    redirected.tab_to_column(n);
                    break;
                }
                case 3: {
                    const std::string t = in.text();
                    model.write_text(t);
                    redirected.write_text(t);
                    break;
                }
                case 4: {
                    const std::string t = in.text();
                    model.write_line(t);
                    redirected.write_line(t);
                    break;
                }
                case 5: {
                    // The division rounds towards zero, so byte 65 gives row 0 and byte 66 row 1.
                    // The doubled column is even; odd columns are reached through the default
                    // case.
                    const int r = in.signed_small() / 2;
                    const int c = in.signed_small() * 2;
                    refused_arguments = r < 1 || r > 25 || c < 1 || c > 80;
                    // The model goes first: when it throws, the redirected console does not see
                    // the bad position.
                    model.locate(r, c);
                    redirected.locate(r, c);
                    break;
                }
                case 6: {
                    const float x = static_cast<float>(in.signed_small()) *
                                    static_cast<float>(in.byte() + 1) / 3.0f;
                    model.write_line(number_text(x));
                    redirected.write_line(number_text(x));
                    break;
                }
                default: {
                    // The remainders keep the position within rows 1 to 25 and columns 1 to 80, so
                    // a fatal error here fails the check in the catch block. Only the texts may be
                    // too long for the row.
                    const int r = 1 + in.byte() % 25;
                    const int c = 1 + in.byte() % 80;
                    const std::string label = in.text();
                    const std::string number = in.text();
                    model.write_labelled_number(r, c, 9, label, 15, number);
                    redirected.write_labelled_number(r, c, 9, label, 15, number);
                    break;
                }
            }
            // Reached only when no call threw, so out-of-range arguments that were let through
            // stop the fuzzer here.
            FUZZ_CHECK(!refused_arguments);
        } catch (const FatalError& e) {
            FUZZ_CHECK(refused_arguments);
            FUZZ_CHECK(e.error() == Error::IllegalFunctionCall);
        }
        // Runs after a refusal as well: a refused operation must still leave the cursor and
        // attribute valid.
        check_model(model);
    }
    return 0;
}
