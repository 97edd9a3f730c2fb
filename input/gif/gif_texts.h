#pragma once

#include "common/failure.h"

// Every text the GIF reader gives. The command prints them as they stand: they are part of its
// contract and are never reworded.
namespace tp::gif {

// Every text starts "gif: ", broken and unsupported data alike.
inline constexpr char kPrefix[] = "gif: ";
inline constexpr Failure kGifFailure{kPrefix, kPrefix};

// The step a failed read or decoder call was in: "gif: <step>: <the cause's text>".
inline constexpr char kReadingHeader[] = "reading header";
inline constexpr char kReadingColorTable[] = "reading color table";
inline constexpr char kReadingFrames[] = "reading frames";
inline constexpr char kReadingExtension[] = "reading extension";
inline constexpr char kReadingGraphicControl[] = "can't read graphic control";
inline constexpr char kReadingDescriptor[] = "can't read image descriptor";
inline constexpr char kReadingImageData[] = "reading image data";

// After the prefix. The signature is quoted with its unprintable bytes escaped.
inline constexpr char kCantRecognizeFormat[] = "can't recognize format %s";  // unknown format
inline constexpr char kUnknownBlockType[] = "unknown block type: 0x%02x";
inline constexpr char kMissingImageData[] = "missing image data";
inline constexpr char kUnknownExtension[] = "unknown extension 0x%02x";  // unsupported
inline constexpr char kGraphicControlSize[] = "invalid graphic control extension block size: %u";
inline constexpr char kGraphicControlTerminator[] =
    "invalid graphic control extension block terminator: %u";
inline constexpr char kFrameOutsideImage[] = "frame bounds larger than image bounds";
inline constexpr char kNoColorTable[] = "no color table";  // unsupported
inline constexpr char kPixelSizeOutOfRange[] = "pixel size in decode out of range: %u";
inline constexpr char kImageTooLarge[] = "image too large";  // too large
inline constexpr char kNotEnoughImageData[] = "not enough image data";
inline constexpr char kTooMuchImageData[] = "too much image data";
inline constexpr char kInvalidPixelValue[] = "invalid pixel value";

// The code stream's own text, which comes after "reading image data: ".
inline constexpr char kLzwInvalidCode[] = "lzw: invalid code";

}  // namespace tp::gif
