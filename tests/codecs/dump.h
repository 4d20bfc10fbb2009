/*
 * Loads a peer's decoded samples from disk and compares an image with them, sample by sample.
 * ReadDump reports failure as channels == 0, and ExpectSamples tests that first, so a missing or
 * short dump gives one clear message. The sizes are settled before the loop, because it indexes
 * the flat sample vector by the image's own row length.
 */
#pragma once
// Samples as a peer decoded them: "rows cols channels\n", then float32
// little-endian samples, row 0 first (written by peers.py).

#include "pixmill/image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace codecs_test {

const std::string kPeers = std::string(TANDOR_SOURCE_DIR) + "/tests/codecs/peers.py";
const std::string kPython = "/usr/bin/python3";

struct Dump {
    int rows = 0, cols = 0, channels = 0;
    std::vector<float> samples;
};

inline Dump ReadDump(const std::string& path) {
    Dump dump;
    std::ifstream in(path, std::ios::binary);
    in >> dump.rows >> dump.cols >> dump.channels;
    // Takes the newline that ends the header; left in the stream, it would shift the floats by one
    // byte.
    in.get();
    dump.samples.resize(static_cast<std::size_t>(dump.rows) * dump.cols * dump.channels);
    in.read(reinterpret_cast<char*>(dump.samples.data()), static_cast<std::streamsize>(dump.samples.size() * 4));
    // A missing file, a bad header and too few samples all end here.
    if (!in) dump.channels = 0;
    return dump;
}

// Every sample of the image within `tolerance` of the peer's.
inline void ExpectSamples(const CImage& image, const Dump& peer, float tolerance, const std::string& what) {
    // A failed ASSERT leaves this function but not the calling test, which carries on.
    ASSERT_GT(peer.channels, 0) << what << ": the peer decoded nothing";
    ASSERT_EQ(image.rows, peer.rows) << what;
    ASSERT_EQ(image.cols, peer.cols) << what;
    ASSERT_EQ(image.color, peer.channels == 3 ? COLOR_RGB : COLOR_GREY) << what;
    ASSERT_NE(image.data, nullptr) << what;
    int differences = 0;
    float worst = 0;
    for (int r = 0; r < image.rows; ++r)
        for (int i = 0; i < image.RowLength(); ++i) {
            const float ours = image.data[r][i];
            const float theirs = peer.samples[static_cast<std::size_t>(r) * image.RowLength() + i];
            const float difference = std::fabs(ours - theirs);
            // Written as a negation so that a NaN on either side counts as a difference.
            if (!(difference <= tolerance)) {
                ++differences;
                worst = std::max(worst, difference);
                if (differences <= 3)
                    ADD_FAILURE() << what << ": row " << r << " sample " << i << ": ours " << ours << ", peer's "
                                  << theirs;
            }
        }
    EXPECT_EQ(differences, 0) << what << ": worst difference " << worst;
}

}  // namespace codecs_test
