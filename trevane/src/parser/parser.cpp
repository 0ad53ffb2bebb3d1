/*
 * Builds a Parser from an input file and runs it over the demo command stream. create checks the
 * eight-byte signature, reads a little-endian offset at byte 8, decodes the file-information
 * command found there, and then seeks back to byte 16, where the stream starts. run_to_end works
 * in two phases. First comes a prologue with no tick bookkeeping, which ends after SyncTick. Then
 * a main loop raises tick-end and tick-start around each tick change before passing every command
 * to handle_demo_command. prologue_done_ and ctx.tick decide whether a later call skips the
 * prologue, and observers are reached only through notify.
 */
#include "parser/parser.hpp"

#include <cstring>

#include "proto/decoder.hpp"

namespace trevane {

namespace {
// The bytes every file must begin with, trailing zero included, compared whole against the first
// eight bytes read.
constexpr std::uint8_t kSignature[8] = {'P', 'B', 'D', 'E', 'M', 'S', '2', 0};
}  // namespace

Context::Context(proto::CDemoFileInfo info)
    : file_info(std::move(info)) {}

// file_info_ is declared before context_ and playback_ticks_, so both read it only after it has
// been filled; a missing playback_ticks gives 0.
Parser::Parser(proto::CDemoFileInfo file_info, SeekableReader reader)
    : file_info_(std::move(file_info)),
      context_(std::make_unique<Context>(file_info_)),
      reader_(std::move(reader)),
      playback_ticks_(static_cast<std::uint32_t>(file_info_.playback_ticks.value_or(0))) {}

std::expected<Parser, ParserError> Parser::create(std::unique_ptr<InputFile> file) {
    auto reader = SeekableReader::create(std::move(file));
    if (!reader) return std::unexpected(ParserError::IoError{reader.error()});

    // A read cut short by an error is that error; one cut short by the end of the file
    // reads as zeros.
    const auto io_error = [&] { return std::unexpected(ParserError::IoError{*reader->error()}); };

    ByteBuffer bytes;
    // A file shorter than eight bytes but read without error is padded with zeros, so it fails the
    // signature check as WrongMagic rather than as an I/O error.
    if (reader->read_bytes(8, bytes) < 8 && reader->error()) return io_error();
    if (std::memcmp(bytes.view().data(), kSignature, 8) != 0) {
        return std::unexpected(ParserError::WrongMagic{});
    }

    reader->seek(8);
    if (reader->read_bytes(4, bytes) < 4 && reader->error()) return io_error();
    const std::uint8_t* p = bytes.view().data();
    // Little-endian: the bytes 10 02 00 00 give 0x0210, an offset of 528.
    const std::uint32_t file_info_offset = static_cast<std::uint32_t>(p[0]) |
                                           static_cast<std::uint32_t>(p[1]) << 8 |
                                           static_cast<std::uint32_t>(p[2]) << 16 |
                                           static_cast<std::uint32_t>(p[3]) << 24;

    reader->seek(file_info_offset);  // a failure comes back from read_demo_command
    auto command = reader->read_demo_command();
    if (!command) return std::unexpected(std::move(command.error()));
    // A null command is the end of the stream, so an offset that leads to no command means the
    // file holds no file information.
    if (!*command) return std::unexpected(ParserError::ReplayEncodingError{});
    auto file_info = proto::decode<proto::CDemoFileInfo>((*command)->payload, (*command)->supplied);
    if (!file_info) return std::unexpected(ParserError::ProtobufDecode{std::move(file_info.error())});

    reader->seek(16);
    // The stream starts here: a failed seek, or an error kept from before, leaves it
    // unreadable.
    if (reader->error()) return io_error();
    return Parser(std::move(*file_info), std::move(*reader));
}

std::expected<void, ParserError> Parser::run_to_end() {
    prepare_message_loop();
    Context& ctx = *context_;
    // The prologue is skipped only when a SyncTick has been handled and a tick has since been
    // recorded.
    const bool resume_main = prologue_done_ && ctx.tick != kNoTick;
    if (!resume_main) {
        // Prologue: everything up to and including SyncTick, without tick bookkeeping.
        while (true) {
            auto command = reader_.read_demo_command();
            if (!command) return std::unexpected(std::move(command.error()));
            // The stream ended before SyncTick: prologue_done_ stays false.
            if (!*command) break;
            const std::uint32_t kind = (*command)->kind;
            // On a repeated prologue the send tables and class info have already been handled
            // once, so they are skipped.
            if (prologue_done_ && (kind == static_cast<std::uint32_t>(DemoCommandKind::SendTables) ||
                                   kind == static_cast<std::uint32_t>(DemoCommandKind::ClassInfo))) {
                continue;
            }
            if (auto r = handle_demo_command(kind, (*command)->payload, (*command)->supplied); !r) {
                return r;
            }
            if (kind == static_cast<std::uint32_t>(DemoCommandKind::SyncTick)) {
                prologue_done_ = true;
                break;
            }
        }
    }
    while (true) {
        auto command = reader_.read_demo_command();
        if (!command) return std::unexpected(std::move(command.error()));
        if (!*command) break;
        const std::uint32_t tick = (*command)->tick;
        // TickEnd fires only on a forward move. For ticks 5, 5, 6, the second 5 raises nothing,
        // and 6 raises TickEnd for 5 and then TickStart for 6. A lower tick raises TickStart
        // alone.
        if (tick > ctx.tick) {
            if (auto r = notify(Interest::TickEnd, [&](Observer& o) { return o.on_tick_end(ctx); });
                !r) {
                return r;
            }
        }
        ctx.previous_tick = ctx.tick;
        ctx.tick = tick;
        if (ctx.previous_tick != tick) {
            if (auto r = notify(Interest::TickStart,
                                [&](Observer& o) { return o.on_tick_start(ctx); });
                !r) {
                return r;
            }
        }
        if (auto r = handle_demo_command((*command)->kind, (*command)->payload,
                                         (*command)->supplied);
            !r) {
            return r;
        }
    }
    // Closes the last tick once the stream has ended, whether or not any main-loop command was
    // read.
    return notify(Interest::TickEnd, [&](Observer& o) { return o.on_tick_end(ctx); });
}

}  // namespace trevane
