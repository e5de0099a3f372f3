/*
 * Keeps secret bytes in storage that is zeroed before the allocator gets it back. Every block a
 * SecureBuffer frees passes through release(), which wipes the whole capacity and hands the block
 * to whichever allocator pair the shared atomic pointer holds at that moment. reserve() is the
 * only place new storage is taken; resize() and append() grow through it, so old contents are
 * always copied out and wiped before their block is freed.
 */
#include "platform/secure_buffer.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace platform {

void wipe(void* data, std::size_t size) noexcept {
  // Null or zero-size ranges are skipped.
  if (data != nullptr && size != 0) explicit_bzero(data, size);
}

void wipe_string(std::string& text) noexcept {
  // Within its capacity a resize neither allocates nor throws; it makes every byte reachable to wipe.
  text.resize(text.capacity());
  wipe(text.data(), text.size());
  text.clear();
}

namespace {

void* system_allocate(std::size_t size) { return std::malloc(size); }
void system_deallocate(void* block, std::size_t /*size*/) { std::free(block); }

constexpr SecureAllocator kSystemAllocator{system_allocate, system_deallocate};
// Atomic so a replacement made on one thread is seen by allocations on others.
std::atomic<const SecureAllocator*> current_allocator{&kSystemAllocator};

}  // namespace

const SecureAllocator& replace_secure_allocator(const SecureAllocator& allocator) noexcept {
  return *current_allocator.exchange(&allocator);
}

SecureBuffer::SecureBuffer(std::size_t size) { resize(size); }

SecureBuffer::SecureBuffer(std::string_view text) { append(text); }

SecureBuffer::SecureBuffer(std::span<const std::uint8_t> bytes) { append(bytes); }

SecureBuffer::~SecureBuffer() { release(); }

SecureBuffer::SecureBuffer(SecureBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecureBuffer& SecureBuffer::operator=(SecureBuffer&& other) noexcept {
  if (this != &other) {
    // The old storage is wiped and freed before the other's is taken.
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

SecureBuffer SecureBuffer::clone() const { return SecureBuffer(bytes()); }

void SecureBuffer::release() noexcept {
  wipe(data_, capacity_);
  // Freed through the pair current now, not necessarily the one that allocated the block.
  if (data_ != nullptr) current_allocator.load()->deallocate(data_, capacity_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

void SecureBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  // Move by hand so that the old storage is wiped before it goes back to the allocator.
  auto* fresh = static_cast<std::uint8_t*>(current_allocator.load()->allocate(capacity));
  if (fresh == nullptr) throw std::bad_alloc();
  if (size_ != 0) std::memcpy(fresh, data_, size_);
  // Bytes between size and capacity are kept zero: reserve zeroes them, resize and clear wipe
  // them.
  std::memset(fresh + size_, 0, capacity - size_);
  // release() clears size_, so it is saved first.
  const std::size_t size = size_;
  release();
  data_ = fresh;
  size_ = size;
  capacity_ = capacity;
}

void SecureBuffer::resize(std::size_t size) {
  // Growth at least doubles: capacity 10 resized to 11 reserves 20.
  if (size > capacity_) reserve(std::max(size, capacity_ * 2));
  if (size > size_) std::memset(data_ + size_, 0, size - size_);
  if (size < size_) wipe(data_ + size, size_ - size);
  size_ = size;
}

void SecureBuffer::append(std::string_view text) {
  append(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void SecureBuffer::append(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  const std::size_t old = size_;
  const std::uint8_t* source = bytes.data();
  if (old + bytes.size() > capacity_) {
    // Growing frees the old storage, which `bytes` may point into (appending a part of ourselves).
    const auto at = reinterpret_cast<std::uintptr_t>(source);
    const auto begin = reinterpret_cast<std::uintptr_t>(data_);
    const bool inside = data_ != nullptr && at >= begin && at < begin + size_;
    const std::size_t offset = inside ? at - begin : 0;
    // At least 32 bytes: "0123456789" appended to itself reaches 20 within 32, then 40 reserves 64
    // and the source is re-pointed at offset 0 of the new block.
    reserve(std::max(old + bytes.size(), std::max<std::size_t>(capacity_ * 2, 32)));
    if (inside) source = data_ + offset;
  }
  std::memcpy(data_ + old, source, bytes.size());
  size_ = old + bytes.size();
}

void SecureBuffer::push_back(std::uint8_t byte) {
  const std::uint8_t one[1] = {byte};
  append(std::span<const std::uint8_t>(one, 1));
}

void SecureBuffer::clear() noexcept {
  wipe(data_, capacity_);
  size_ = 0;
}

bool operator==(const SecureBuffer& a, const SecureBuffer& b) {
  if (a.size_ != b.size_) return false;
  unsigned char diff = 0;
  // No early exit: the time depends only on the length, not on where bytes differ.
  for (std::size_t i = 0; i < a.size_; ++i) diff |= static_cast<unsigned char>(a.data_[i] ^ b.data_[i]);
  return diff == 0;
}

}  // namespace platform
