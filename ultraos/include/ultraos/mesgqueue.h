// libultra message queues in RDRAM, and the external queue through which host threads that are not
// game threads post messages for the game thread holding the CPU to deliver.
#pragma once

#include <cstdint>

namespace ultraos
{

// Fields of the game's OSMesgQueue record (game-view offsets, 32-bit words).
namespace os_mesg_queue
{
constexpr std::uint32_t mtqueue = 0x00;   // threads waiting for a message
constexpr std::uint32_t fullqueue = 0x04; // threads waiting for room
constexpr std::uint32_t valid_count = 0x08;
constexpr std::uint32_t first = 0x0C;
constexpr std::uint32_t msg_count = 0x10;
constexpr std::uint32_t msg = 0x14;
} // namespace os_mesg_queue

// libultra's blocking flag value; every other value means no blocking.
constexpr std::int32_t mesg_block = 1;

enum class EventKind : std::uint32_t
{
  Timer,
  Sp,
  Si,
  Ai,
  Vi,
  Pi,
  Dp,
  Count,
};

struct QueuedMessage
{
  std::uint32_t queue;
  std::uint32_t message;
  bool jam;
  bool requeue;
};

// Flags in the order timer, SP, SI, AI, VI, PI, DP: a set flag retries a message for a full queue.
void set_event_requeue_flags(bool timer, bool sp, bool si, bool ai, bool vi, bool pi, bool dp);

void enqueue_external_message(std::uint32_t mq, std::uint32_t mesg, bool jam, EventKind kind);
void enqueue_external_message_flagged(std::uint32_t mq, std::uint32_t mesg, bool jam, bool requeue);
void dequeue_external_messages(std::uint8_t* rdram);
void wait_for_external_message(std::uint8_t* rdram);
// Posts an empty message: wakes a game thread waiting for an external message and delivers nothing.
void wake_external_waiter();

void create_mesg_queue(std::uint8_t* rdram, std::uint32_t mq, std::uint32_t msg, std::int32_t count);
bool mesgqueue_push(std::uint8_t* rdram, std::uint32_t mq, std::uint32_t mesg, bool jam, bool block);
bool mesgqueue_pop(std::uint8_t* rdram, std::uint32_t mq, std::uint32_t out, bool block);

std::int32_t send_mesg(std::uint8_t* rdram, std::uint32_t mq, std::uint32_t mesg, std::int32_t flag);
std::int32_t jam_mesg(std::uint8_t* rdram, std::uint32_t mq, std::uint32_t mesg, std::int32_t flag);
std::int32_t recv_mesg(std::uint8_t* rdram, std::uint32_t mq, std::uint32_t out, std::int32_t flag);

} // namespace ultraos
