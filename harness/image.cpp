#include "image.h"

#include "failure.h"
#include "process.h"
#include "temporary_folder.h"
#include "tool_paths.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace harness {

namespace {

// ImageMagick keeps its own scratch files in TMPDIR, whose name it rewrites
// as it does a file's ("%d"): it is given the private folder instead.
Environment scratch_of(const TemporaryFolder &folder)
{
    return {{"MAGICK_TEMPORARY_PATH", folder.path()}, {"TMPDIR", folder.path()}};
}

}  // namespace

// ImageMagick turns a PNG into a PPM and back: a PPM is simple to read and
// write. The PPM goes into a folder of its own, never beside the PNG, where a
// file of that name may be someone else's.
Image read_png(const std::string &path)
{
    const TemporaryFolder folder("image");
    const std::string ppm = folder.path() + "/image.ppm", png = folder.path() + "/image.png";
    // A copy under a plain name: ImageMagick would read the path's signs.
    std::error_code error;
    if (!std::filesystem::copy_file(path, png, error)) {
        fail("cannot read the image " + path + ": " + error.message());
    }
    Process convert(tools::convert, {.args = {"png:" + png, "-depth", "8", "ppm:" + ppm}, .env = scratch_of(folder)});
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
    // ImageMagick rewrites a file name that it is given (a "%d" is a frame's
    // number, a "[...]" a size, a "-" an option): it writes the PNG on its
    // standard output, and the path is written here, as given.
    Process convert(tools::convert, {.args = {"ppm:" + ppm, "png:-"}, .env = scratch_of(folder)});
    if (convert.wait_exit() != exited_with(0)) {
        fail("cannot make the PNG for " + path + ": " + convert.err());
    }
    const std::string png = convert.out();
    std::ofstream picture(path, std::ios::binary | std::ios::trunc);
    picture.write(png.data(), static_cast<std::streamsize>(png.size()));
    picture.close();
    if (!picture) {
        fail_system("cannot write " + path);
    }
}

bool colours_near(std::uint32_t actual, std::uint32_t expected)
{
    for (int shift : {0, 8, 16}) {
        int a = static_cast<int>((actual >> shift) & 0xff), e = static_cast<int>((expected >> shift) & 0xff);
        if (std::abs(a - e) > 3) {
            return false;
        }
    }
    return true;
}

}  // namespace harness
