#pragma once
// Parser: the demo reader for one file. It reads the command stream, keeps the
// recording's state in its Context and tells registered observers what it reads.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "error.hpp"
#include "parser/context.hpp"
#include "parser/observer.hpp"
#include "proto/records.hpp"
#include "stream/reader/byte_buffer.hpp"
#include "stream/reader/field.hpp"
#include "stream/reader/input.hpp"
#include "stream/reader/seekable.hpp"

namespace trevane {

class Parser {
public:
    // Checks the signature, decodes the file information and stands at the first
    // command of the stream.
    static std::expected<Parser, ParserError> create(std::unique_ptr<InputFile> file);

    // Registers an observer; its mask is asked once, here. The returned handle
    // reads the observer's state after the run.
    template <class T>
    SharedObserver<T> register_observer(T observer) {
        auto cell = std::make_shared<ObserverCell<T>>(std::move(observer));
        std::uint64_t mask = cell->interests();
        const std::uint64_t svc_kinds =
            (mask & interest_bit(Interest::SvcMessage)) != 0 ? cell->svc_kinds() & kAllSvcKinds : 0;
        combined_mask_ |= mask;
        combined_svc_kinds_ |= svc_kinds;
        observer_masks_.push_back(mask);
        observer_svc_kinds_.push_back(svc_kinds);
        observers_.push_back(cell);
        return SharedObserver<T>(std::move(cell));
    }

    // Reads every command to the end of the stream.
    std::expected<void, ParserError> run_to_end();

    const Context& context() const { return *context_; }
    std::uint64_t combined_mask() const { return combined_mask_; }

private:
    using Result = std::expected<void, ParserError>;

    Parser(proto::CDemoFileInfo file_info, SeekableReader reader);

    // The one dispatch rule: the combined-mask bit first, then each observer whose
    // own mask has the bit, in registration order; the first error ends the walk.
    template <class F>
    Result notify(Interest interest, F&& call) {
        const std::uint64_t bit = interest_bit(interest);
        if ((combined_mask_ & bit) == 0) return {};
        return notify_each(observer_masks_, bit, call);
    }

    // The walk itself, over the observers whose entry in `masks` (parallel to
    // observers_: their interests, or their svc kinds) has `bit`.
    template <class F>
    Result notify_each(const std::vector<std::uint64_t>& masks, std::uint64_t bit, F& call) {
        const std::size_t n = std::min(observers_.size(), masks.size());
        for (std::size_t i = 0; i < n; ++i) {
            if ((masks[i] & bit) == 0) continue;
            ObserverResult r = call(*observers_[i]);
            if (!r) return std::unexpected(ParserError::ObserverError{std::move(r.error())});
        }
        return {};
    }

    bool wants(Interest interest) const { return (combined_mask_ & interest_bit(interest)) != 0; }
    // Whether some observer reads svc messages of this kind.
    bool wants_svc_kind(std::uint32_t kind) const {
        return (combined_svc_kinds_ & svc_kind_bit(kind)) != 0;
    }

    // Demo commands.
    // `supplied`: how many bytes at the start of the payload came from the file; the
    // rest are zeros of a frame cut short by the end of the file (DemoCommand::supplied).
    Result handle_demo_command(std::uint32_t kind, std::span<const std::uint8_t> payload,
                               std::size_t supplied);
    Result handle_command_kind(std::uint32_t kind, std::span<const std::uint8_t> payload,
                               std::size_t supplied);
    Result handle_full_packet(std::span<const std::uint8_t> payload, std::size_t supplied);
    Result handle_send_tables(std::span<const std::uint8_t> payload, std::size_t supplied);
    Result handle_class_info(std::span<const std::uint8_t> payload, std::size_t supplied);
    // String tables: snapshots are taken over (their values move into the rows).
    Result handle_string_tables(proto::CDemoStringTables&& tables);

    // Network messages.
    // `supplied` as for handle_demo_command, counted within the data.
    Result process_packet_messages(std::span<const std::uint8_t> data, std::size_t supplied);
    Result process_packet_data(const std::optional<proto::ByteView>& data,
                               std::span<const std::uint8_t> payload, std::size_t supplied);
    Result zero_messages(std::uint64_t bits_left);
    bool message_wanted(std::uint32_t kind) const;
    void prepare_message_loop();
    Result dispatch_message(std::uint8_t family, std::uint32_t kind,
                            std::span<const std::uint8_t> payload);
    Result handle_svc_message(std::uint32_t kind, std::span<const std::uint8_t> payload);
    Result handle_game_event_message(std::uint32_t kind, std::span<const std::uint8_t> payload);
    Result handle_net_message(std::uint32_t kind, std::span<const std::uint8_t> payload);
    void handle_server_info(const proto::CSvcMsgServerInfo& info);
    Result handle_create_string_table(std::span<const std::uint8_t> payload);
    Result handle_update_string_table(std::span<const std::uint8_t> payload);
    Result update_string_table(const proto::CSvcMsgUpdateStringTable& message);
    Result handle_packet_entities(std::span<const std::uint8_t> payload);
    // The decoded instance baseline of a class id, decoded at its first use.
    const FieldState& baseline_state(std::int32_t class_id, const Class& cls);
    Result handle_game_event_list(std::span<const std::uint8_t> payload);
    Result handle_game_event(std::span<const std::uint8_t> payload);

    proto::CDemoFileInfo file_info_;
    // Behind a pointer so the Parser moves cheaply and observers' references stay put.
    std::unique_ptr<Context> context_;
    SeekableReader reader_;
    // Built once: the field-path code book and the reusable path slots of every update.
    FieldPathReader field_reader_;
    std::vector<std::shared_ptr<Observer>> observers_;
    std::vector<std::uint64_t> observer_masks_;
    std::vector<std::uint64_t> observer_svc_kinds_;  // parallel: svc kinds read (0 without bit 2)
    std::uint64_t combined_mask_ = 0;
    std::uint64_t combined_svc_kinds_ = 0;
    std::uint32_t playback_ticks_ = 0;
    bool prologue_done_ = false;
    bool process_all_full_packets_ = false;

    // Per message kind below kWantedKinds: whether its payload is read (message_wanted),
    // set when a run starts.
    static constexpr std::uint32_t kWantedKinds = 512;
    std::array<bool, kWantedKinds> wanted_kinds_{};

    // Reused across messages: a copied payload (never zero-filled: every byte is copied
    // in), and zeros for a payload the data cannot supply.
    ByteBuffer message_buffer_;
    ZeroBytes zero_payload_;
};

}  // namespace trevane
