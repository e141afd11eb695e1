#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the box need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

# One package a line; later modules add theirs here.
PACKAGES=(
  build-essential
  cmake
  ninja-build
  ccache
  pkg-config
  python3
  liblzo2-dev
  python3-lzo
  libgtest-dev
  libgmock-dev
  googletest
  libbenchmark-dev
  libfreeimage-dev
  imagemagick
  nodejs
  gifsicle
  libgif-dev
  giflib-tools
  libpng-dev
  libjpeg-dev
  libjpeg-turbo-progs
  pngcheck
  apngasm
  libgles-dev
  libegl-dev
  libegl-mesa0
  libx11-dev
  libxext-dev
  libgl1-mesa-dri
  ffmpeg
  mkvtoolnix
  flac
  vorbis-tools
  libmad0-dev
  madplay
  libwildmidi-dev
  freepats
  timidity
  lame
  python3-mutagen
  libdvbpsi-dev
  nlohmann-json3-dev
  iso-codes
  python3-crcmod
  python3-dnslib
  clang
  libclang-rt-14-dev
  zlib1g-dev
  libsqlite3-dev
  sqlite3
  libxml2-dev
  libxml2-utils
  zip
  unzip
  libjavascriptcoregtk-4.1-dev
  libwebkit2gtk-4.1-dev
  python3-pil
  libcairo2-dev
  libsdl2-dev
  libsdl2-ttf-dev
  fonts-wqy-zenhei
  unicode-data
  rime-data-pinyin-simp
  fonts-dejavu-core
  libfreetype-dev
  python3-fonttools
  xvfb
  xdotool
  xclip
  python3-olefile
  libimage-exiftool-perl
  libxtst-dev
  libxdamage-dev
  python3-numpy
  sox
  iputils-ping
  libavcodec-dev
  libavformat-dev
  libavutil-dev
  libswresample-dev
  libswscale-dev
  libcurl4-openssl-dev
  libssl-dev
  libdvbcsa-dev
  openssl
  python3-pyftpdlib
  tinyproxy
  microsocks
  libc-ares-dev
  dnsmasq
  python3-gi
  gir1.2-gst-rtsp-server-1.0
  gstreamer1.0-plugins-base
  gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad
  # The speech layer: espeak-ng speaks, pocketsphinx recognises (US English model); their
  # command lines are the tests' independent voice and recogniser.
  libespeak-ng-dev
  espeak-ng-data
  espeak-ng
  libpocketsphinx-dev
  libsphinxbase-dev
  pocketsphinx-en-us
  pocketsphinx
  # The Java engine: the host machine (libjvm.so, jni.h) and javac for the class library.
  openjdk-17-jdk-headless
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
