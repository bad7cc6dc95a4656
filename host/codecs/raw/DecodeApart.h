// Decoding apart: a decoder library that is not to be trusted with damaged
// files (libraw parses camera files with many unchecked offsets) runs in a
// helper program of its own, where its faults cannot reach the host. The
// helper is started fresh (so it inherits no lock or thread of the
// host's), gets the file's bytes and the limits, is confined (on Linux a
// seccomp filter leaves it its memory, threads and the descriptors it
// reports through; on Windows a restricted token at low integrity and a
// job object) and hands back the decoded image as packed RGB; the host
// turns it into a bitmap.
#pragma once

#include "ImageCodec.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Takes a decoder's image: width x height pixels of 3 bytes, red first,
// rows without padding, and what the decoder noticed of damage it decoded
// past (empty when nothing).
using PackedRgbSink = std::function<void(std::uint32_t width, std::uint32_t height,
                                         const unsigned char* rgb, const std::string& notice)>;

// A decoder that gives its image to the sink once, or throws ImageError or
// std::bad_alloc.
using PackedRgbDecoder = void (*)(const std::vector<unsigned char>& data, const ImageLimits& limits,
                                  const PackedRgbSink& sink);

// libraw's development of a camera RAW file (RawDevelop.cpp): what the
// helper vudav-develop-raw runs.
void DevelopRaw(const std::vector<unsigned char>& data, const ImageLimits& limits,
                const PackedRgbSink& sink);
constexpr const char* kRawHelper = "vudav-develop-raw";

// The host's side: runs the helper program on data and returns its image
// as a bitmap within the limits. An ImageError or std::bad_alloc in the
// helper comes back as the same; a helper that crashes or stops fails with
// ImageError ("the decoder failed on damaged data (signal 11)", on Windows
// "(exception 0xC0000005)"). The decoder's notice goes to notice when one
// is given.
BitmapPtr DecodeApart(const std::string& helper, const std::vector<unsigned char>& data,
                      const ImageLimits& limits, std::string* notice = nullptr);

// The path of the named helper program, found beside the code that calls
// it: "<its directory>/../libexec/vudavarezur/<name>" in the build tree and
// the install tree alike; on Windows "<its directory>\<name>.exe". Throws
// ImageError if there is none.
std::string HelperProgram(const char* name);

// The helper's side: the whole main() of a helper program that runs
// decode, confined, on what the host sends.
int DecodeApartMain(int argc, char** argv, PackedRgbDecoder decode);
