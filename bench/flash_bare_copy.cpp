// The bare limit of an update's flash phase, as one process: for each
// image and device, unlock and erase the whole partition with the same MTD
// requests the updater sends, copy the image in 16 KiB chunks, read it
// back in 8 KiB chunks and compare. Nothing else: no plan, no directory, no
// progress, no log.
//
//   flash_bare_copy IMAGE DEVICE [IMAGE DEVICE]...
//
// Exit status 0, or 1 with the failed step on standard error.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "vemo_mtd.h"

namespace {

class Fd {
public:
    Fd(const char *path, int flags) : fd_(::open(path, flags | O_CLOEXEC)) {}
    ~Fd()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool Fail(const char *what, const char *path)
{
    std::fprintf(stderr, "flash_bare_copy: %s %s: %s\n", what, path, std::strerror(errno));
    return false;
}

bool Erase(const char *dev)
{
    Fd fd(dev, O_RDWR);
    if (fd.get() < 0) return Fail("open", dev);
    VEMO_MTD_INFO info{};
    if (::ioctl(fd.get(), VEMO_MEMGETINFO, &info) != 0) return Fail("MEMGETINFO", dev);
    VEMO_ERASE_INFO range{0, info.size};
    if (::ioctl(fd.get(), VEMO_MEMUNLOCK, &range) != 0) return Fail("MEMUNLOCK", dev);
    if (::ioctl(fd.get(), VEMO_MEMERASE, &range) != 0) return Fail("MEMERASE", dev);
    return true;
}

bool Copy(const char *image, const char *dev)
{
    Fd in(image, O_RDONLY);
    if (in.get() < 0) return Fail("open", image);
    Fd out(dev, O_WRONLY);
    if (out.get() < 0) return Fail("open", dev);
    std::vector<unsigned char> buf(16384);
    for (;;) {
        const ssize_t n = ::read(in.get(), buf.data(), buf.size());
        if (n < 0) return Fail("read", image);
        if (n == 0) return true;
        if (::write(out.get(), buf.data(), static_cast<size_t>(n)) != n) return Fail("write", dev);
    }
}

bool Verify(const char *image, const char *dev)
{
    Fd a(image, O_RDONLY);
    if (a.get() < 0) return Fail("open", image);
    Fd b(dev, O_RDONLY);
    if (b.get() < 0) return Fail("open", dev);
    std::vector<unsigned char> bufA(8192), bufB(8192);
    for (;;) {
        const ssize_t n = ::read(a.get(), bufA.data(), bufA.size());
        if (n < 0) return Fail("read", image);
        if (n == 0) return true;
        ssize_t got = 0;
        while (got < n) {
            const ssize_t m = ::read(b.get(), bufB.data() + got, static_cast<size_t>(n - got));
            if (m <= 0) return Fail("read", dev);
            got += m;
        }
        if (std::memcmp(bufA.data(), bufB.data(), static_cast<size_t>(n)) != 0) {
            errno = EIO;
            return Fail("compare", dev);
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3 || argc % 2 == 0) {
        std::fprintf(stderr, "usage: flash_bare_copy IMAGE DEVICE [IMAGE DEVICE]...\n");
        return 2;
    }
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!Erase(argv[i + 1]) || !Copy(argv[i], argv[i + 1]) || !Verify(argv[i], argv[i + 1])) return 1;
    }
    return 0;
}
