// The fuzz target of the reply framing: the input says what each read of
// the device gives (see read_script.h); the real read_reply runs on that
// line twice in a row, as the tool's two exchanges do, each time into a
// buffer exactly as long as the fuzzed capacity with guard bytes around
// it, and every reply is held against the model in framing_model.h.
#include "fault.h"
#include "framing_model.h"
#include "read_script.h"
#include "scripted_line.h"
#include "serial/serial.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sanitizer/asan_interface.h>
#include <string>
#include <vector>

namespace {

constexpr int exchanges = 2;
constexpr size_t guard_size = 64;
constexpr char guard_byte = char(0xA5);

// What the buffer holds where no read stored anything: a pattern that
// varies with the offset, so a stray write of any one byte value shows.
char untouched(size_t offset) { return char(offset * 37 + 11); }

// guard | capacity | guard in one block. Under AddressSanitizer the guards
// are poisoned, so a write into them stops at once; elsewhere they are
// compared afterwards.
class GuardedBuffer {
public:
    explicit GuardedBuffer(uint32_t capacity)
        : capacity_(capacity), block_(guard_size + capacity + guard_size, guard_byte)
    {
        for (size_t i = 0; i < capacity_; ++i)
            data()[i] = untouched(i);
        ASAN_POISON_MEMORY_REGION(block_.data(), guard_size);
        ASAN_POISON_MEMORY_REGION(data() + capacity_, guard_size);
    }
    ~GuardedBuffer() { unpoison(); }
    GuardedBuffer(const GuardedBuffer &) = delete;
    GuardedBuffer &operator=(const GuardedBuffer &) = delete;

    char *data() { return block_.data() + guard_size; }

    void unpoison()
    {
        ASAN_UNPOISON_MEMORY_REGION(block_.data(), block_.size());
    }
    bool guards_intact() const
    {
        for (size_t i = 0; i < guard_size; ++i) {
            if (block_[i] != guard_byte || block_[guard_size + capacity_ + i] != guard_byte)
                return false;
        }
        return true;
    }

private:
    uint32_t capacity_;
    std::vector<char> block_;
};

// read_reply reports a failed read with printf; standard output is
// swapped for a memory stream around the call, which keeps the
// diagnostic for the check and off the terminal.
template <class F> std::string stdout_of(F &&code)
{
    fflush(stdout);
    char *text = nullptr;
    size_t size = 0;
    FILE *saved = stdout;
    FILE *stream = open_memstream(&text, &size);
    if (stream == nullptr)
        framing_fault("no memory stream for standard output");
    stdout = stream;
    code();
    stdout = saved;
    fclose(stream);
    std::string printed(text, size);
    free(text);
    return printed;
}

void check_reply(int exchange, const ExpectedReply &want, int result,
                 GuardedBuffer &buffer, uint32_t capacity, const std::string &printed)
{
    buffer.unpoison();
    const char *base = buffer.data();
    if (result != want.result)
        framing_fault("reply %d: result %d, expected %d", exchange, result, want.result);

    const std::vector<ReadCall> &reads = reads_made();
    if (reads.size() != want.reads.size())
        framing_fault("reply %d: ended after %zu reads, expected %zu", exchange,
                      reads.size(), want.reads.size());
    for (size_t i = 0; i < reads.size(); ++i) {
        if (reads[i].buffer != base + want.reads[i].offset
            || reads[i].count != want.reads[i].count)
            framing_fault("reply %d, read %zu: asked for %zu bytes at offset %td, expected "
                          "%zu at %zu", exchange, i + 1, reads[i].count,
                          reads[i].buffer - base, want.reads[i].count, want.reads[i].offset);
    }

    const std::string &stored = want.stored;
    if (memcmp(base, stored.data(), stored.size()) != 0)
        framing_fault("reply %d: the %zu bytes stored differ from those delivered",
                      exchange, stored.size());
    for (size_t i = stored.size(); i < capacity; ++i) {
        if (base[i] != untouched(i))
            framing_fault("reply %d: byte %zu written, past the %zu stored", exchange, i,
                          stored.size());
    }
    if (!buffer.guards_intact())
        framing_fault("reply %d: a guard byte around the buffer was written", exchange);
    if (printed != want.printed)
        framing_fault("reply %d: printed \"%s\", expected \"%s\"", exchange,
                      printed.c_str(), want.printed.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const ReadScript script = decode_read_script(data, size);
    const std::vector<ExpectedReply> expected = expect_replies(script, exchanges);
    play_script(script);
    for (int exchange = 0; exchange < exchanges; ++exchange) {
        const ExpectedReply &want = expected[size_t(exchange)];
        GuardedBuffer buffer(script.capacity);
        allow_reads(want.reads.size());
        int result = 0;
        std::string printed = stdout_of(
            [&] { result = read_reply(line_fd, buffer.data(), script.capacity); });
        check_reply(exchange + 1, want, result, buffer, script.capacity, printed);
    }
    return 0;
}
