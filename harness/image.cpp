#include "image.h"

#include "failure.h"
#include "process.h"
#include "temporary_folder.h"
#include "tool_paths.h"

#include <cstdlib>
#include <fstream>

namespace harness {

// ImageMagick turns a PNG into a PPM and back: a PPM is simple to read and
// write. The PPM goes into a folder of its own, never beside the PNG, where a
// file of that name may be someone else's.
Image read_png(const std::string &path)
{
    const TemporaryFolder folder("image");
    const std::string ppm = folder.path() + "/image.ppm";
    Process convert(tools::convert, {.args = {path, "-depth", "8", "ppm:" + ppm}});
    if (convert.wait_exit() != exited_with(0)) {
        fail("cannot read the image " + path + ": " + convert.err());
    }
    Image image;
    std::ifstream file(ppm, std::ios::binary);
    std::string magic;
    int maximum = 0;
    file >> magic >> image.width >> image.height >> maximum;
    file.get();
    std::vector<unsigned char> bytes(static_cast<size_t>(image.width) * image.height * 3);
    file.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (magic != "P6" || maximum != 255 || !file) {
        fail("the image " + path + " is not an 8-bit PPM once converted");
    }
    image.rgb.resize(bytes.size() / 3);
    for (size_t i = 0; i < image.rgb.size(); ++i) {
        image.rgb[i] = static_cast<std::uint32_t>(bytes[3 * i] << 16 | bytes[3 * i + 1] << 8 | bytes[3 * i + 2]);
    }
    return image;
}

void write_png(const Image &image, const std::string &path)
{
    const TemporaryFolder folder("image");
    const std::string ppm = folder.path() + "/image.ppm";
    std::ofstream file(ppm, std::ios::binary);
    file << "P6\n" << image.width << " " << image.height << "\n255\n";
    for (std::uint32_t rgb : image.rgb) {
        file.put(static_cast<char>(rgb >> 16 & 0xff))
            .put(static_cast<char>(rgb >> 8 & 0xff))
            .put(static_cast<char>(rgb & 0xff));
    }
    file.close();
    Process convert(tools::convert, {.args = {ppm, path}});
    const bool written = convert.wait_exit() == exited_with(0);
    if (!written) {
        fail("cannot write " + path + ": " + convert.err());
    }
}

bool colours_near(std::uint32_t actual, std::uint32_t expected)
{
    for (int shift : {0, 8, 16}) {
        int a = static_cast<int>((actual >> shift) & 0xff), e = static_cast<int>((expected >> shift) & 0xff);
        if (std::abs(a - e) > colour_tolerance) {
            return false;
        }
    }
    return true;
}

}  // namespace harness
