// The Linux DVB device of one adapter: frontend0 tunes, demux0 taps every packet of the
// transponder (PES filter on PID 0x2000, TS output) into dvr0, which is read.
#include "wbx_dvb_tuner.h"

#include "wbx_logfile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <linux/dvb/dmx.h>
#include <linux/dvb/frontend.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace {

std::mutex g_rootLock;
std::string g_root = "/dev/dvb";

std::string rootPath()
{
    std::lock_guard<std::mutex> lock(g_rootLock);
    return g_root;
}

fe_modulation qam(int code)
{
    switch (code) {
    case 1: return QAM_16;
    case 2: return QAM_32;
    case 3: return QAM_64;
    case 4: return QAM_128;
    case 5: return QAM_256;
    default: return QAM_AUTO;
    }
}

class LinuxDvbDevice final : public WbxDvbDevice {
public:
    explicit LinuxDvbDevice(int adapter) : adapter_(adapter) {}
    ~LinuxDvbDevice() override { close(); }

    int open() override
    {
        const std::string dir = rootPath() + "/adapter" + std::to_string(adapter_);
        frontend_ = ::open((dir + "/frontend0").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (frontend_ < 0)
            return fail(errno);
        demux_ = ::open((dir + "/demux0").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (demux_ < 0)
            return fail(errno);
        dmx_pes_filter_params filter{};
        filter.pid = 0x2000; // the whole transport stream
        filter.input = DMX_IN_FRONTEND;
        filter.output = DMX_OUT_TS_TAP;
        filter.pes_type = DMX_PES_OTHER;
        filter.flags = DMX_IMMEDIATE_START;
        if (ioctl(demux_, DMX_SET_BUFFER_SIZE, 4 * 1024 * 1024) != 0) {
            // Keep the driver's default buffer.
        }
        if (ioctl(demux_, DMX_SET_PES_FILTER, &filter) != 0)
            return fail(errno);
        dvr_ = ::open((dir + "/dvr0").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (dvr_ < 0)
            return fail(errno);
        return 1;
    }

    bool tune(const WbxDvbTuneParams& p) override
    {
        dtv_property props[8] = {};
        int n = 0;
        auto add = [&](uint32_t cmd, uint32_t value) {
            props[n].cmd = cmd;
            props[n].u.data = value;
            ++n;
        };
        add(DTV_CLEAR, 0);
        switch (p.type) {
        case WBX_DELIVERY_CABLE:
            add(DTV_DELIVERY_SYSTEM, SYS_DVBC_ANNEX_A);
            add(DTV_FREQUENCY, p.frequency);
            add(DTV_SYMBOL_RATE, p.symbolRate);
            add(DTV_MODULATION, qam(p.modulation));
            break;
        case WBX_DELIVERY_SATELLITE:
            add(DTV_DELIVERY_SYSTEM, SYS_DVBS);
            add(DTV_FREQUENCY, p.frequency);
            add(DTV_SYMBOL_RATE, p.symbolRate);
            break;
        default:
            add(DTV_DELIVERY_SYSTEM, SYS_DVBT);
            add(DTV_FREQUENCY, p.frequency);
            break;
        }
        add(DTV_TUNE, 0);
        dtv_properties list{static_cast<uint32_t>(n), props};
        return frontend_ >= 0 && ioctl(frontend_, FE_SET_PROPERTY, &list) == 0;
    }

    bool locked() override
    {
        fe_status_t status{};
        return frontend_ >= 0 && ioctl(frontend_, FE_READ_STATUS, &status) == 0 &&
               (status & FE_HAS_LOCK);
    }

    bool signal(int* strength, int* quality) override
    {
        uint16_t s = 0, snr = 0;
        if (frontend_ < 0 || ioctl(frontend_, FE_READ_SIGNAL_STRENGTH, &s) != 0)
            return false;
        if (ioctl(frontend_, FE_READ_SNR, &snr) != 0)
            snr = s;
        *strength = static_cast<int>(s * 100u / 65535u);
        *quality = static_cast<int>(snr * 100u / 65535u);
        return true;
    }

    long read(uint8_t* buffer, size_t room, int timeoutMs) override
    {
        if (dvr_ < 0)
            return -1;
        return WbxDvbDevice_readStream(dvr_, buffer, room, timeoutMs, &overflows_);
    }

    void close() override
    {
        for (int* fd : {&dvr_, &demux_, &frontend_}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }

private:
    int fail(int error)
    {
        close();
        if (error != ENOENT && error != ENODEV && error != ENXIO)
            WbxLogfile_print("[PLATFORM][transport][WbxDvbDevice][_open] adapter %d: error %d\n",
                             adapter_, error);
        return error == EBUSY || error == EAGAIN ? 0 : -1;
    }

    const int adapter_;
    int frontend_ = -1;
    int demux_ = -1;
    int dvr_ = -1;
    uint64_t overflows_ = 0;
};

} // namespace

long WbxDvbDevice_readStream(int fd, uint8_t* buffer, size_t room, int timeoutMs, uint64_t* overflows,
                             ssize_t (*readFn)(int, void*, size_t))
{
    if (fd < 0 || !buffer)
        return -1;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, timeoutMs);
    if (ready == 0)
        return 0;
    if (ready < 0)
        return errno == EINTR ? 0 : -1;
    const ssize_t got = readFn ? readFn(fd, buffer, room) : ::read(fd, buffer, room);
    if (got >= 0)
        return got;
    const int error = errno;
    if (error == EINTR)
        return 0;
    if (error != EAGAIN && error != EOVERFLOW)
        return -1;
    if (error == EOVERFLOW) {
        // The driver dropped packets; its buffer is emptied and the next read goes on.
        const uint64_t n = overflows ? ++*overflows : 0;
        WbxLogfile_print("[PLATFORM][transport][WbxDvbDevice][_read] stream buffer overflow, "
                         "packets lost (%llu so far)\n",
                         static_cast<unsigned long long>(n));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs, WBX_DVB_RETRY_WAIT_MS)));
    return 0;
}

std::unique_ptr<WbxDvbDevice> WbxDvbDevice_linux(int adapter)
{
    return std::make_unique<LinuxDvbDevice>(adapter);
}

void WbxDvbDevice_setRoot(const char* root)
{
    std::lock_guard<std::mutex> lock(g_rootLock);
    g_root = root ? root : "/dev/dvb";
}
