// The sample ring on velmo-render's side: a file in memory (in /dev/shm where it can be) that
// the front-end and the module runner both map, holding each batch's inlet samples and output
// in a slot of its own, so that no sample goes through the pipes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "shared/runner_protocol.h"

class sample_ring {
 public:
  // Makes and maps the file for `layout`; throws run_error with one line when it cannot.
  explicit sample_ring(const wire::ring_layout& layout);
  ~sample_ring();
  sample_ring(const sample_ring&) = delete;
  sample_ring& operator=(const sample_ring&) = delete;

  const wire::ring_layout& layout() const { return layout_; }
  // The file's path, until it is removed.
  const std::string& path() const { return path_; }
  // Removes the file's name once the runner has mapped it: the mappings stay, and nothing is
  // left behind however the run ends.
  void remove_name();
  // One area of a slot (wire::kRingOutput for the output), slot_frames doubles long.
  double* area(int32_t slot, int which) const {
    return reinterpret_cast<double*>(base_ + layout_.area_offset(slot, which));
  }

 private:
  wire::ring_layout layout_;
  std::string path_;
  unsigned char* base_ = nullptr;
};

// The slots and their frames for blocks of `block` frames: a slot holds whole blocks, about a
// quarter of a mebibyte of each area (a block larger than that alone).
wire::ring_layout ring_layout_for(int32_t block);
