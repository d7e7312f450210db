/*
 * Each test drives a sender and receiver pair from make_channel across the test thread and helper
 * jthreads, and checks which ChannelStatus each call ends with: ok, closed or cancelled. Before
 * cancelling, closing or receiving, a test waits for rx.blocked() to reach 1. That way the other
 * thread is known to be parked inside send or recv, and the test checks what wakes a waiting call,
 * not a call that has not started. Senders are copied into the threads, so each thread owns a
 * sender of its own.
 */
#include "platform/runtime/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/wait.hpp"

namespace brimvale {
namespace {

using test::wait_for;

TEST(Channel, DeliversInOrderAndClosesWhenLastSenderGoes) {
  auto [tx, rx] = make_channel<std::string>(4);
  Sender<std::string> tx2 = tx;
  ASSERT_EQ(tx.send("a", CancelToken()), ChannelStatus::ok);
  ASSERT_EQ(tx2.send("b", CancelToken()), ChannelStatus::ok);
  // Dropping one sender leaves the channel open while tx2 lives. Only after both are reset does
  // recv hand over the queued "a", "b", "c" and then report closed.
  tx.reset();
  ASSERT_EQ(tx2.send("c", CancelToken()), ChannelStatus::ok);
  tx2.reset();
  std::vector<std::string> got;
  for (;;) {
    auto m = rx.recv(CancelToken());
    if (!m) {
      EXPECT_EQ(m.error(), ChannelStatus::closed);
      break;
    }
    got.push_back(*m);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(Channel, FullChannelBlocksSenderUntilReceiverTakes) {
  auto [tx, rx] = make_channel<int>(2);
  ASSERT_EQ(tx.send(1, CancelToken()), ChannelStatus::ok);
  ASSERT_EQ(tx.send(2, CancelToken()), ChannelStatus::ok);
  std::atomic<bool> sent{false};
  // The channel already holds its two messages, so this send of 3 waits until one is received.
  std::jthread t([&, tx = tx]() mutable {
    EXPECT_EQ(tx.send(3, CancelToken()), ChannelStatus::ok);
    sent = true;
  });
  ASSERT_TRUE(wait_for([&] { return rx.blocked() == 1; }));  // the sender waits
  EXPECT_FALSE(sent.load());
  EXPECT_EQ(rx.recv(CancelToken()).value(), 1);
  ASSERT_TRUE(wait_for([&] { return sent.load(); }));
  EXPECT_EQ(rx.recv(CancelToken()).value(), 2);
  EXPECT_EQ(rx.recv(CancelToken()).value(), 3);
}

TEST(Channel, AWeightBoundHoldsSendersBackUntilThereIsRoomButNeverStarvesABigMessage) {
  // Capacity 64 messages, weight bound 10, weight of a message = its size. The bound, not the
  // count, is what holds senders back here.
  auto [tx, rx] = make_channel<std::string>(64, 10, [](const std::string& s) { return s.size(); });
  // Heavier than the bound alone: passes into the empty channel.
  ASSERT_EQ(tx.send(std::string(25, 'h'), CancelToken()), ChannelStatus::ok);
  std::atomic<bool> sent{false};
  std::jthread t([&, tx = tx]() mutable {
    EXPECT_EQ(tx.send("bbbbbb", CancelToken()), ChannelStatus::ok);
    sent = true;
  });
  ASSERT_TRUE(wait_for([&] { return rx.blocked() == 1; }));  // the sender waits for room
  EXPECT_FALSE(sent.load());
  EXPECT_EQ(rx.recv(CancelToken()).value().size(), 25u);
  ASSERT_TRUE(wait_for([&] { return sent.load(); }));
  // 6 + 4 fit; one byte more waits (and gives up with the token).
  EXPECT_EQ(tx.send("cccc", CancelToken()), ChannelStatus::ok);
  CancelToken stop;
  std::jthread s([&] {
    EXPECT_TRUE(wait_for([&] { return rx.blocked() == 1; }));
    stop.cancel();
  });
  EXPECT_EQ(tx.send("d", stop), ChannelStatus::cancelled);
  // Taking "bbbbbb" leaves 4 of weight queued, so 4 + 1 = 5 fits and the same send now passes.
  EXPECT_EQ(rx.recv(CancelToken()).value(), "bbbbbb");
  EXPECT_EQ(tx.send("d", CancelToken()), ChannelStatus::ok);
}

TEST(Channel, ReceiverGoneFailsWaitingAndLaterSends) {
  // A move-only message type: the channel has to move messages in and out, never copy them.
  auto [tx, rx] = make_channel<std::unique_ptr<int>>(1);
  ASSERT_EQ(tx.send(std::make_unique<int>(1), CancelToken()), ChannelStatus::ok);
  std::atomic<int> status{-1};
  std::jthread t([&, tx = tx]() mutable {
    status = int(tx.send(std::make_unique<int>(2), CancelToken()));
  });
  ASSERT_TRUE(wait_for([&] { return rx.blocked() == 1; }));
  // Closing the receiver wakes the parked sender with closed, and every later send fails at once
  // without waiting.
  rx.close();
  ASSERT_TRUE(wait_for([&] { return status.load() != -1; }));
  EXPECT_EQ(status.load(), int(ChannelStatus::closed));
  EXPECT_EQ(tx.send(std::make_unique<int>(3), CancelToken()), ChannelStatus::closed);
}

TEST(Channel, WaitsEndWithCancelled) {
  auto [tx, rx] = make_channel<int>(1);
  CancelToken token;
  std::atomic<int> recv_status{-1};
  // recv on an empty channel waits until the token fires; its error is then cancelled.
  std::jthread t([&] { recv_status = int(rx.recv(token).error()); });
  ASSERT_TRUE(wait_for([&] { return rx.blocked() == 1; }));
  token.cancel();
  ASSERT_TRUE(wait_for([&] { return recv_status.load() != -1; }));
  EXPECT_EQ(recv_status.load(), int(ChannelStatus::cancelled));
  // Joining here means the receiver thread is gone, so the next blocked() == 1 can only be the
  // waiting sender.
  t.join();

  ASSERT_EQ(tx.send(1, CancelToken()), ChannelStatus::ok);
  CancelToken send_token;
  std::atomic<int> send_status{-1};
  std::jthread s([&] { send_status = int(tx.send(2, send_token)); });
  ASSERT_TRUE(wait_for([&] { return rx.blocked() == 1; }));
  send_token.cancel();
  ASSERT_TRUE(wait_for([&] { return send_status.load() != -1; }));
  EXPECT_EQ(send_status.load(), int(ChannelStatus::cancelled));
  // The cancelled send added nothing: the first message queued is still there, and the channel
  // holds no 2.
  EXPECT_EQ(rx.recv(CancelToken()).value(), 1);
}

}  // namespace
}  // namespace brimvale
