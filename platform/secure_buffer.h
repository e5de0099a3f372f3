#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// Overwrites `size` bytes at `data` with zeros in a way the optimiser cannot drop.
void wipe(void* data, std::size_t size) noexcept;

// Overwrites the whole storage of `text` (its capacity, the inline buffer of a short string included) with
// zeros and leaves it empty; the storage is kept. For a std::string that held a secret on its way through
// code that cannot use SecureBuffer; it must never have grown (growth frees the old storage unwiped).
void wipe_string(std::string& text) noexcept;

// The allocation pair behind every SecureBuffer's storage: malloc and free unless a test replaced it.
// `deallocate` is given the block's whole size, so a checking pair can look at every byte before the
// block goes back (SecureBuffer has wiped it by then).
struct SecureAllocator {
  void* (*allocate)(std::size_t size);                // nullptr when out of memory
  void (*deallocate)(void* block, std::size_t size);  // never given nullptr
};

// A test seam: makes `allocator` the pair for every allocation and release from now on, and returns the
// pair it replaced. `allocator` must outlive its use. Blocks are released through the pair current at
// release time, so a replacement must accept blocks of the pair it replaced (build it on malloc and
// free). Thread-safe, but buffers other threads use meanwhile go through whichever pair is current.
const SecureAllocator& replace_secure_allocator(const SecureAllocator& allocator) noexcept;

// A growable byte buffer for secrets (passwords, words, key text, seeds, decrypted plaintext).
// Every storage it ever held is overwritten with zeros over its whole capacity before it is freed: on
// destruction, on growth (the old storage) and on clear(). Move-only; never printed. One thread only.
class SecureBuffer {
 public:
  SecureBuffer() = default;
  explicit SecureBuffer(std::size_t size);  // `size` zero bytes
  explicit SecureBuffer(std::string_view text);
  explicit SecureBuffer(std::span<const std::uint8_t> bytes);
  ~SecureBuffer();
  SecureBuffer(const SecureBuffer&) = delete;
  SecureBuffer& operator=(const SecureBuffer&) = delete;
  SecureBuffer(SecureBuffer&& other) noexcept;
  SecureBuffer& operator=(SecureBuffer&& other) noexcept;

  // An explicit copy, for the few places that must keep a secret twice.
  [[nodiscard]] SecureBuffer clone() const;

  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  // The bytes of storage held; growing beyond it moves the contents to new storage.
  [[nodiscard]] std::size_t capacity() const { return capacity_; }
  [[nodiscard]] std::uint8_t* data() { return data_; }
  [[nodiscard]] const std::uint8_t* data() const { return data_; }
  [[nodiscard]] std::span<std::uint8_t> bytes() { return {data_, size_}; }
  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  // The contents as text (no terminating zero is promised).
  [[nodiscard]] std::string_view view() const { return {reinterpret_cast<const char*>(data_), size_}; }
  std::uint8_t& operator[](std::size_t i) { return data_[i]; }
  const std::uint8_t& operator[](std::size_t i) const { return data_[i]; }

  void reserve(std::size_t capacity);
  void resize(std::size_t size);  // new bytes are zero
  void append(std::string_view text);
  void append(std::span<const std::uint8_t> bytes);
  void push_back(std::uint8_t byte);
  void push_back(char c) { push_back(static_cast<std::uint8_t>(c)); }
  // Wipes the contents; keeps the (wiped) storage.
  void clear() noexcept;

  friend bool operator==(const SecureBuffer& a, const SecureBuffer& b);  // constant time in the length

 private:
  void release() noexcept;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace platform
