#include "image.h"

#include "failure.h"
#include "process.h"
#include "temporary_folder.h"
#include "tool_paths.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace harness {

namespace {

// ImageMagick reads signs in every file name it is given ("%d" is a frame's
// number, "[...]" a size), its scratch folder's included, and the private
// folder lies in TMPDIR, which may hold such signs: it runs in that folder,
// with its scratch there too, and is given plain names in it alone.
constexpr char in_the_folder[] = "cd -- \"$0\" && exec \"$@\"";

std::unique_ptr<Process> convert_in(const TemporaryFolder &folder, const std::vector<std::string> &args)
{
    return std::make_unique<Process>(tools::convert,
                                     StartOptions{.args = args,
                                                  .env = {{"MAGICK_TEMPORARY_PATH", "."}, {"TMPDIR", "."}},
                                                  .wrapper = {"/bin/sh", "-c", in_the_folder, folder.path()}});
}

bool disk_full(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

// Writes the picture at its path, as given. Where the file system has no room
// for it, the file there is left as it was, or, where the room ran out while
// it was written, empty; either way the failure says so.
void write_picture(const std::string &path, const std::string &png)
{
    const std::string folder = std::filesystem::path(path).parent_path().string();
    struct statvfs room = {};
    if (statvfs(folder.empty() ? "." : folder.c_str(), &room) == 0 &&
        static_cast<unsigned long long>(room.f_bavail) * room.f_frsize < png.size()) {
        fail(no_space_left(path) + " (" + std::to_string(png.size()) + " bytes; the file there is as it was)");
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        fail(disk_full(errno) ? no_space_left(path) : "cannot write " + path + ": " + std::strerror(errno));
    }
    size_t written = 0;
    int error = 0;
    while (written < png.size() && error == 0) {
        const ssize_t n = write(fd, png.data() + written, png.size() - written);
        if (n > 0) {
            written += static_cast<size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            error = n == 0 ? ENOSPC : errno;
        }
    }
    if (error != 0 && ftruncate(fd, 0) != 0) {
        error = errno;
    }
    if (close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        fail(disk_full(error) ? no_space_left(path) + " (the file there is left empty)"
                              : "cannot write " + path + ": " + std::strerror(error));
    }
}

}  // namespace

// ImageMagick turns a PNG into a PPM and back: a PPM is simple to read and
// write. Its files go into a private folder, never beside the PNG, where a
// file of that name may be someone else's; a full disk is named.
Image read_png(const std::string &path)
{
    const TemporaryFolder folder("image");
    const std::string png = folder.path() + "/image.png";
    // A copy under a plain name: ImageMagick would read the path's signs.
    std::error_code error;
    if (!std::filesystem::copy_file(path, png, error)) {
        fail(disk_full(error.value()) ? no_space_left(png) : "cannot read the image " + path + ": " + error.message());
    }
    // The PPM comes on ImageMagick's standard output, with no file to fill a disk.
    auto convert = convert_in(folder, {"png:image.png", "-depth", "8", "ppm:-"});
    if (convert->wait_exit() != exited_with(0)) {
        fail("cannot read the image " + path + ": " + convert->err());
    }
    Image image;
    std::istringstream file(convert->out());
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
    std::string bytes = "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    bytes.reserve(bytes.size() + image.rgb.size() * 3);
    for (std::uint32_t rgb : image.rgb) {
        bytes.append(
            {static_cast<char>(rgb >> 16 & 0xff), static_cast<char>(rgb >> 8 & 0xff), static_cast<char>(rgb & 0xff)});
    }
    write_new_file(ppm, bytes);
    // ImageMagick rewrites a file name that it is given (a "%d" is a frame's
    // number, a "[...]" a size, a "-" an option): it writes the PNG on its
    // standard output, and the path is written here, as given.
    auto convert = convert_in(folder, {"ppm:image.ppm", "png:-"});
    if (convert->wait_exit() != exited_with(0)) {
        fail("cannot make the PNG for " + path + ": " + convert->err());
    }
    write_picture(path, convert->out());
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
