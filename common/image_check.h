// Checking that an image file held in memory is whole before any decoder reads it. The image
// library's decoders trust the length fields of a file and do not all notice when it ends
// early: a cut PNG chunk made them read the same bytes again without end, and cut JPEG, GIF,
// BMP and TGA files came out as pictures with made-up pixels. The checks walk each format's
// structure without decoding its pixels, so they cost little more than reading the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The formats whose structure is checked; every other one is handed to the decoder as it is.
enum class ImageFormat { kPng, kJpeg, kGif, kBmp, kTga, kOther };

enum class ImageIntegrity {
    kWhole,     // every part the structure announces is there
    kCutShort,  // the data ends before a part it announces
    kDamaged,   // a part is there but wrong (a checksum, a length, a field out of range)
};

struct ImageCheck {
    ImageFormat format = ImageFormat::kOther;
    ImageIntegrity integrity = ImageIntegrity::kWhole;
    std::string problem;  // what is wrong, as a clause after "is cut short: " or "is damaged: "
    // The picture's size as its header gives it; 0 where the format was not walked.
    uint32_t width = 0, height = 0;
    // A PNG of grey samples (colour type 0) with a tRNS chunk: one grey level is transparent.
    bool grey_with_transparent_level = false;
};

// The extension of `name` as the image library reads it: what follows its last '.', or "".
std::string image_name_extension(const char* name);

// Tells the format the image library will decode `data` as, the way it chooses: by the
// extension of `name` for TGA, which has no signature, else by the first bytes; then walks
// that format's structure.
ImageCheck check_image(const uint8_t* data, size_t size, const char* name);
