// A qemu-user TCG plugin (qemu 7.2, plugin API version 1) that counts the
// guest instructions executed between two marker calls:
//
//   qemu-arm -plugin build-bench/libinsn_count_plugin.so PROGRAM ...
//
// The guest calls bench_count_begin(), then the code being counted, then
// bench_count_end(); the markers are found by their symbols, so PROGRAM must
// not be stripped. At exit the plugin prints to standard error
//   insn_count: instructions N regions R
// where R is the number of begin-end pairs and N the instructions between
// them, less those of the caller: the caller's code after the begin marker
// up to its call (passing the arguments) and after the return up to the end
// marker are each one translation block, and neither is counted. What is
// counted is therefore the called function's own instructions from its
// entry to its return, callees included, as callgrind's --toggle-collect
// counts them. One guest thread only.
//
// The API is declared here, as Debian packages no qemu-plugin.h.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

extern "C" {

typedef uint64_t qemu_plugin_id_t;
struct qemu_plugin_tb;
struct qemu_plugin_insn;
struct qemu_info_t;
enum qemu_plugin_cb_flags { QEMU_PLUGIN_CB_NO_REGS };

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id,
                                           void (*cb)(qemu_plugin_id_t id, qemu_plugin_tb *tb));
void qemu_plugin_register_vcpu_tb_exec_cb(qemu_plugin_tb *tb, void (*cb)(unsigned vcpu, void *data),
                                          qemu_plugin_cb_flags flags, void *data);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, void (*cb)(qemu_plugin_id_t id, void *data),
                                    void *data);
size_t qemu_plugin_tb_n_insns(const qemu_plugin_tb *tb);
qemu_plugin_insn *qemu_plugin_tb_get_insn(const qemu_plugin_tb *tb, size_t index);
const char *qemu_plugin_insn_symbol(const qemu_plugin_insn *insn);

// What the plugin gives qemu.
extern const int qemu_plugin_version;
int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info, int argc, char **argv);

}  // extern "C"

const int qemu_plugin_version = 1;

namespace {

// What a translation block is, kept with its size in the word the exec
// callback gets: the low two bits are the kind, the rest the instructions.
enum BlockKind : uintptr_t { CODE, BEGIN, END };
constexpr unsigned KIND_BITS = 2;

struct Count {
  bool counting;
  bool call_passed;  // the caller's block that makes the call has run
  uint64_t held;     // the last block seen, counted once a later one runs
  uint64_t instructions;
  uint64_t regions;
};

Count count;

void on_block(unsigned, void *data) {
  const uintptr_t word = reinterpret_cast<uintptr_t>(data);
  switch (static_cast<BlockKind>(word & ((1u << KIND_BITS) - 1))) {
    case BEGIN:
      count.counting = true;
      count.call_passed = false;
      count.held = 0;
      return;
    case END:
      // The block held now is the caller's, from the return to this call.
      if (count.counting) ++count.regions;
      count.counting = false;
      return;
    case CODE:
      if (!count.counting) return;
      if (!count.call_passed) {
        count.call_passed = true;
        return;
      }
      count.instructions += count.held;
      count.held = word >> KIND_BITS;
      return;
  }
}

BlockKind kind_of(const qemu_plugin_tb *tb) {
  const char *symbol = qemu_plugin_insn_symbol(qemu_plugin_tb_get_insn(tb, 0));
  if (symbol == nullptr) return CODE;
  if (std::strcmp(symbol, "bench_count_begin") == 0) return BEGIN;
  if (std::strcmp(symbol, "bench_count_end") == 0) return END;
  return CODE;
}

void on_translation(qemu_plugin_id_t, qemu_plugin_tb *tb) {
  const uintptr_t word = qemu_plugin_tb_n_insns(tb) << KIND_BITS | kind_of(tb);
  qemu_plugin_register_vcpu_tb_exec_cb(tb, on_block, QEMU_PLUGIN_CB_NO_REGS, reinterpret_cast<void *>(word));
}

void report(qemu_plugin_id_t, void *) {
  std::fprintf(stderr, "insn_count: instructions %llu regions %llu\n",
               static_cast<unsigned long long>(count.instructions),
               static_cast<unsigned long long>(count.regions));
}

}  // namespace

int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *, int argc, char **) {
  if (argc != 0) {
    std::fprintf(stderr, "insn_count: takes no arguments\n");
    return -1;
  }
  qemu_plugin_register_vcpu_tb_trans_cb(id, on_translation);
  qemu_plugin_register_atexit_cb(id, report, nullptr);
  return 0;
}
