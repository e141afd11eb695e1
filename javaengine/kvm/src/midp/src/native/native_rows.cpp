// The MIDP layer's native rows: one per native method of the lcdui classes, handed to the kit
// with kvm_addNatives.

#include "midp_lcdui.h"
#include "midp_media.h"
#include "midp_natives.h"
#include "midp_socket.h"

namespace {

using namespace midpnatives;

// Builds one constant table that ties Java methods of the MIDP classes to C++ handlers, and
// registers it together with the socket and media tables. A row joins a class name, a method name,
// a JVM descriptor, a dispatch mode, a handler and the same signature in C++ types. The short
// macros are string literals that the compiler joins with neighbouring literals, so class names
// and descriptors are complete before the program runs. Control enters at midp_addNatives, which
// lets the socket and media tables register first and then passes kRows to kvm_addNatives.
#define G "javax/microedition/lcdui/Graphics"
// A method name alone does not identify a row. init appears under this class with three ints and
// under Graphics with no arguments, and finalize appears under several classes, so the class
// string and the descriptor have to be right as well.
#define F "javax/microedition/lcdui/Font"
// The immutable and mutable image classes have their own finalize rows with separate handlers,
// immutableFinalize and mutableFinalize. A row added for one of them does not cover the other.
#define IM "javax/microedition/lcdui/ImmutableImage"
#define MU "javax/microedition/lcdui/MutableImage"
// A package prefix, not a class: the trailing slash lets a row write SSL "MD5" and get
// com/sun/midp/ssl/MD5. Dropping the slash would still compile but would name a class that does
// not exist.
#define SSL "com/sun/midp/ssl/"
// The GB2312_Reader and GB2312_Writer rows have conversion handlers of their own. Under Conv,
// getHandler has its own handler too, while the other six rows share convNothing, whatever their
// argument lists are.
#define I18N "com/sun/cldc/i18n/j2me/"
// Covers File and RandomAccessStream. getFirstFileThatStartsWith and getNextFileThatStartsWith are
// bound to the same handler with the same descriptor, so the row gives the handler no sign of
// which of the two Java called; a change to fileNextThatStartsWith affects both.
#define ST "com/sun/midp/io/j2me/storage/"
// Every row of kRows uses this direct mode. The blocking socket calls use KVM_NATIVE_ASYNC in
// their own tables, and their handlers put kvm_allowCollection and kvm_forbidCollection around the
// blocking step. Switching a row to the asynchronous mode therefore means looking at its handler
// too, not just at this letter.
#define D KVM_NATIVE_DIRECT
// sendKeyUp, getKeyCode, getSystemKey and getGameAction all take one int and return one int.
// Swapping two of their handlers would still compile and would show up only as wrong key answers
// at run time.
#define EH "com/sun/midp/lcdui/DefaultEventHandler"
// open, readInt and readUTF have empty argument lists, so the position from which a read continues
// is not something the Java caller passes in.
#define EV "com/sun/midp/lcdui/Events"
// setVerticalScroll, drawTrustedIcon and setInputMode share displayNothing although their
// descriptors differ. That works because a handler receives a single KvmCall pointer and fetches
// arguments itself if it wants them, and because these rows return void and so owe Java no value.
#define DI "javax/microedition/lcdui/Display"
// A piece of a descriptor rather than a class name: the leading bracket means array, and the L and
// the semicolon enclose the element class. In updateCommandSet the pieces "(" CMDS "I" CMDS "I)V"
// join into two Command arrays, each followed by an int, with a void result.
#define CMDS "[Ljavax/microedition/lcdui/Command;"

// The descriptor and the C++ signature of a row state the same thing twice and must be changed
// together. In drawRGB, "([IIIIIIIZ)V" reads as one int array, whose bracket takes the first I,
// then six ints and a boolean, which matches jintArray, six jint and jboolean. J stands for a
// 64-bit long, as in nativeCheckValidity. Some rows, such as the ssl ones, write array arguments
// as plain jobject. The order of the rows carries no meaning in this code.
const KvmNativeRow kRows[] = {
    KVM_NATIVE_ROW(G, "drawLine", "(IIII)V", D, graphicsDrawLine, void(jint, jint, jint, jint)),
    KVM_NATIVE_ROW(G, "drawRect", "(IIII)V", D, graphicsDrawRect, void(jint, jint, jint, jint)),
    KVM_NATIVE_ROW(G, "fillRect", "(IIII)V", D, graphicsFillRect, void(jint, jint, jint, jint)),
    KVM_NATIVE_ROW(G, "drawRoundRect", "(IIIIII)V", D, graphicsDrawRoundRect, void(jint, jint, jint, jint, jint, jint)),
    KVM_NATIVE_ROW(G, "fillRoundRect", "(IIIIII)V", D, graphicsFillRoundRect, void(jint, jint, jint, jint, jint, jint)),
    KVM_NATIVE_ROW(G, "drawArc", "(IIIIII)V", D, graphicsDrawArc, void(jint, jint, jint, jint, jint, jint)),
    KVM_NATIVE_ROW(G, "fillArc", "(IIIIII)V", D, graphicsFillArc, void(jint, jint, jint, jint, jint, jint)),
    KVM_NATIVE_ROW(G, "fillTriangle", "(IIIIII)V", D, graphicsFillTriangle, void(jint, jint, jint, jint, jint, jint)),
    KVM_NATIVE_ROW(G, "drawRGB", "([IIIIIIIZ)V", D, graphicsDrawRGB,
                   void(jintArray, jint, jint, jint, jint, jint, jint, jboolean)),
    KVM_NATIVE_ROW(G, "doCopyArea", "(IIIIIII)V", D, graphicsDoCopyArea, void(jint, jint, jint, jint, jint, jint, jint)),
    KVM_NATIVE_ROW(G, "drawImage", "(Ljavax/microedition/lcdui/Image;III)V", D, graphicsDrawImage,
                   void(jobject, jint, jint, jint)),
    KVM_NATIVE_ROW(G, "drawRegion", "(Ljavax/microedition/lcdui/Image;IIIIIIII)V", D, graphicsDrawRegion,
                   void(jobject, jint, jint, jint, jint, jint, jint, jint, jint)),
    KVM_NATIVE_ROW(G, "drawString", "(Ljava/lang/String;III)V", D, graphicsDrawString, void(jstring, jint, jint, jint)),
    KVM_NATIVE_ROW(G, "drawSubstring", "(Ljava/lang/String;IIIII)V", D, graphicsDrawSubstring,
                   void(jstring, jint, jint, jint, jint, jint)),
    KVM_NATIVE_ROW(G, "drawChars", "([CIIIII)V", D, graphicsDrawChars, void(jcharArray, jint, jint, jint, jint, jint)),
    KVM_NATIVE_ROW(G, "drawChar", "(CIII)V", D, graphicsDrawChar, void(jchar, jint, jint, jint)),
    KVM_NATIVE_ROW(G, "getPixel", "(IIZ)I", D, graphicsGetPixel, jint(jint, jint, jboolean)),
    KVM_NATIVE_ROW(G, "getDisplayColor", "(I)I", D, graphicsGetDisplayColor, jint(jint)),
    KVM_NATIVE_ROW(G, "init", "()V", D, graphicsInit, void()),
    KVM_NATIVE_ROW(F, "init", "(III)V", D, fontInit, void(jint, jint, jint)),
    KVM_NATIVE_ROW(F, "charWidth", "(C)I", D, fontCharWidth, jint(jchar)),
    KVM_NATIVE_ROW(F, "charsWidth", "([CII)I", D, fontCharsWidth, jint(jcharArray, jint, jint)),
    KVM_NATIVE_ROW(F, "stringWidth", "(Ljava/lang/String;)I", D, fontStringWidth, jint(jstring)),
    KVM_NATIVE_ROW(F, "substringWidth", "(Ljava/lang/String;II)I", D, fontSubstringWidth, jint(jstring, jint, jint)),
    KVM_NATIVE_ROW(F, "finalize", "()V", D, fontFinalize, void()),
    KVM_NATIVE_ROW("javax/microedition/lcdui/Image", "getRGB", "([IIIIIII)V", D, imageGetRGB,
                   void(jintArray, jint, jint, jint, jint, jint, jint)),
    KVM_NATIVE_ROW(IM, "decodeImage", "([BII)V", D, immutableDecodeImage, void(jbyteArray, jint, jint)),
    KVM_NATIVE_ROW(IM, "decodeRGBImage", "([IIIZ)V", D, immutableDecodeRGBImage, void(jintArray, jint, jint, jboolean)),
    KVM_NATIVE_ROW(IM, "loadIcon", "([B)V", D, immutableLoadIcon, void(jbyteArray)),
    KVM_NATIVE_ROW(IM, "createImmutableImageRegion", "(Ljavax/microedition/lcdui/Image;IIIII)V", D,
                   immutableCreateRegion, void(jobject, jint, jint, jint, jint, jint)),
    KVM_NATIVE_ROW(IM, "createImmutableCopy", "(IILjavax/microedition/lcdui/Image;)V", D, immutableCreateCopy,
                   void(jint, jint, jobject)),
    KVM_NATIVE_ROW(IM, "finalize", "()V", D, immutableFinalize, void()),
    KVM_NATIVE_ROW(MU, "createMutableImage", "(II)V", D, mutableCreate, void(jint, jint)),
    KVM_NATIVE_ROW(MU, "finalize", "()V", D, mutableFinalize, void()),
    KVM_NATIVE_ROW(EH, "incomingCall", "()V", D, eventIncomingCall, void()),
    KVM_NATIVE_ROW(EH, "sendKeyUp", "(I)I", D, eventSendKeyUp, jint(jint)),
    KVM_NATIVE_ROW(EH, "getKeyCode", "(I)I", D, eventGetKeyCode, jint(jint)),
    KVM_NATIVE_ROW(EH, "getSystemKey", "(I)I", D, eventGetSystemKey, jint(jint)),
    KVM_NATIVE_ROW(EH, "getGameAction", "(I)I", D, eventGetGameAction, jint(jint)),
    KVM_NATIVE_ROW(EH, "getKeyName", "(I)Ljava/lang/String;", D, eventGetKeyName, jstring(jint)),
    KVM_NATIVE_ROW(EH, "updateCommandSet", "(" CMDS "I" CMDS "I)V", D, eventUpdateCommandSet,
                   void(jobjectArray, jint, jobjectArray, jint)),
    KVM_NATIVE_ROW(EH, "menuPointerEvent", "(III)Z", D, eventMenuPointerEvent, jboolean(jint, jint, jint)),
    KVM_NATIVE_ROW(EH, "menuKeyEvent", "(II)Z", D, eventMenuKeyEvent, jboolean(jint, jint)),
    KVM_NATIVE_ROW(EH, "dismissMenu", "()V", D, eventDismissMenu, void()),
    KVM_NATIVE_ROW(EH, "paintMenu", "()V", D, eventPaintMenu, void()),
    KVM_NATIVE_ROW("com/sun/midp/main/Main", "initSystemLabels", "([Ljava/lang/String;)V", D, mainInitSystemLabels,
                   void(jobjectArray)),
    KVM_NATIVE_ROW("com/sun/midp/lcdui/DisplayDeviceAccess", "showBacklight", "(Z)Z", D, deviceShowBacklight,
                   jboolean(jboolean)),
    KVM_NATIVE_ROW(EV, "open", "()V", D, eventsOpen, void()),
    KVM_NATIVE_ROW(EV, "readInt", "()I", D, eventsReadInt, jint()),
    KVM_NATIVE_ROW(EV, "readUTF", "()Ljava/lang/String;", D, eventsReadUTF, jstring()),
    KVM_NATIVE_ROW("com/sun/midp/lcdui/DeviceCaps", "init", "()V", D, deviceCapsInit, void()),
    KVM_NATIVE_ROW(DI, "refresh", "(IIII)V", D, displayRefresh, void(jint, jint, jint, jint)),
    KVM_NATIVE_ROW(DI, "setVerticalScroll", "(II)V", D, displayNothing, void(jint, jint)),
    KVM_NATIVE_ROW(DI, "drawTrustedIcon", "(Z)V", D, displayNothing, void(jboolean)),
    KVM_NATIVE_ROW(DI, "setInputMode", "(I)V", D, displayNothing, void(jint)),
    KVM_NATIVE_ROW(DI, "playAlertSound", "(I)Z", D, displayPlayAlertSound, jboolean(jint)),
    KVM_NATIVE_ROW(DI, "nVibrate", "(I)I", D, displayVibrate, jint(jint)),
    KVM_NATIVE_ROW("javax/microedition/lcdui/Displayable", "grabFullScreen", "(Z)V", D, displayableGrabFullScreen,
                   void(jboolean)),
    KVM_NATIVE_ROW("javax/microedition/lcdui/ChoiceGroup", "updatePopupElements",
                   "([Ljava/lang/String;[Ljavax/microedition/lcdui/Image;IIIIIIIZZ)V", D, choiceUpdatePopupElements,
                   void(jobjectArray, jobjectArray, jint, jint, jint, jint, jint, jint, jint, jboolean, jboolean)),
    KVM_NATIVE_ROW("javax/microedition/lcdui/ChoiceGroup", "getPopupSelection", "()I", D, choiceGetPopupSelection,
                   jint()),
    KVM_NATIVE_ROW("com/sun/midp/lcdui/GameDeviceCaps", "init", "()V", D, gameDeviceCapsInit, void()),
    KVM_NATIVE_ROW("javax/microedition/lcdui/game/GameCanvas", "setSuppressKeyEvents",
                   "(Ljavax/microedition/lcdui/Canvas;Z)V", D, displayNothing, void(jobject, jboolean)),
    KVM_NATIVE_ROW("com/sun/midp/lcdui/ScreenGrabber", "sysGetScreenDigest", "()I", D, screenGetDigest, jint()),
    KVM_NATIVE_ROW(SSL "Alg2", "modExp", "([B[B[B[B)I", D, sslModExp, jint(jobject, jobject, jobject, jobject)),
    KVM_NATIVE_ROW(SSL "Alg3", "nativetx", "([B[I[I[BII[BI)V", D, sslArc4,
                   void(jobject, jobject, jobject, jobject, jint, jint, jobject, jint)),
    KVM_NATIVE_ROW(SSL "MD2", "nativeUpdate", "([BII[I[I[I[B)V", D, sslMd2Update,
                   void(jobject, jint, jint, jobject, jobject, jobject, jobject)),
    KVM_NATIVE_ROW(SSL "MD2", "nativeFinal", "([BII[BI[I[I[I[B)V", D, sslMd2Final,
                   void(jobject, jint, jint, jobject, jint, jobject, jobject, jobject, jobject)),
    KVM_NATIVE_ROW(SSL "MD5", "nativeUpdate", "([BII[I[I[I[I)V", D, sslMd5Update,
                   void(jobject, jint, jint, jobject, jobject, jobject, jobject)),
    KVM_NATIVE_ROW(SSL "MD5", "nativeFinal", "([BII[BI[I[I[I[I)V", D, sslMd5Final,
                   void(jobject, jint, jint, jobject, jint, jobject, jobject, jobject, jobject)),
    KVM_NATIVE_ROW(SSL "SHA", "nativeUpdate", "([BII[I[I[I[I)V", D, sslShaUpdate,
                   void(jobject, jint, jint, jobject, jobject, jobject, jobject)),
    KVM_NATIVE_ROW(SSL "SHA", "nativeFinal", "([BII[BI[I[I[I[I)V", D, sslShaFinal,
                   void(jobject, jint, jint, jobject, jint, jobject, jobject, jobject, jobject)),
    KVM_NATIVE_ROW(SSL "X509Certificate", "nativeCheckValidity", "(JJ)I", D, sslCheckValidity, jint(jlong, jlong)),
    KVM_NATIVE_ROW(SSL "X509Certificate", "getUTCTimePrepareState", "()I", D, sslPrepareState, jint()),
    KVM_NATIVE_ROW(I18N "GB2312_Reader", "byteToChar", "([BII[CII)I", D, gb2312ByteToChar,
                   jint(jobject, jint, jint, jobject, jint, jint)),
    KVM_NATIVE_ROW(I18N "GB2312_Writer", "charToByte", "([CII[BII)I", D, gb2312CharToByte,
                   jint(jobject, jint, jint, jobject, jint, jint)),
    KVM_NATIVE_ROW(ST "File", "availableStorage", "()I", D, fileAvailableStorage, jint()),
    KVM_NATIVE_ROW(ST "File", "openfilelist", "([B)I", D, fileOpenList, jint(jobject)),
    KVM_NATIVE_ROW(ST "File", "closefilelist", "(I)V", D, fileCloseList, void(jint)),
    KVM_NATIVE_ROW(ST "File", "getFirstFileThatStartsWith", "(I[B)Ljava/lang/String;", D, fileNextThatStartsWith,
                   jobject(jint, jobject)),
    KVM_NATIVE_ROW(ST "File", "getNextFileThatStartsWith", "(I[B)Ljava/lang/String;", D, fileNextThatStartsWith,
                   jobject(jint, jobject)),
    KVM_NATIVE_ROW(ST "File", "deleteStorage", "([B)V", D, fileDeleteStorage, void(jobject)),
    KVM_NATIVE_ROW(ST "File", "storageExists", "([B)Z", D, fileStorageExists, jboolean(jobject)),
    KVM_NATIVE_ROW(ST "File", "renameStorage", "([B[B)V", D, fileRenameStorage, void(jobject, jobject)),
    KVM_NATIVE_ROW(ST "File", "initStorageRoot", "()Ljava/lang/String;", D, fileInitStorageRoot, jobject()),
    KVM_NATIVE_ROW(ST "RandomAccessStream", "open", "([BI)I", D, rasOpen, jint(jobject, jint)),
    KVM_NATIVE_ROW(ST "RandomAccessStream", "read", "(I[BII)I", D, rasRead, jint(jint, jobject, jint, jint)),
    KVM_NATIVE_ROW(ST "RandomAccessStream", "write", "(I[BII)V", D, rasWrite, void(jint, jobject, jint, jint)),
    KVM_NATIVE_ROW(ST "RandomAccessStream", "position", "(II)V", D, rasPosition, void(jint, jint)),
    KVM_NATIVE_ROW(ST "RandomAccessStream", "sizeOf", "(I)I", D, rasSizeOf, jint(jint)),
    KVM_NATIVE_ROW(ST "RandomAccessStream", "truncateStream", "(II)V", D, rasTruncate, void(jint, jint)),
    KVM_NATIVE_ROW(ST "RandomAccessStream", "close", "(I)V", D, rasClose, void(jint)),
    KVM_NATIVE_ROW(ST "RandomAccessStream", "finalize", "()V", D, rasFinalize, void()),
    KVM_NATIVE_ROW(I18N "Conv", "getHandler", "(Ljava/lang/String;)I", D, convGetHandler, jint(jobject)),
    KVM_NATIVE_ROW(I18N "Conv", "getMaxByteLength", "(I)I", D, convNothing, jint(jint)),
    KVM_NATIVE_ROW(I18N "Conv", "getByteLength", "(I[BII)I", D, convNothing, jint(jint, jobject, jint, jint)),
    KVM_NATIVE_ROW(I18N "Conv", "byteToChar", "(I[BII[CII)I", D, convNothing,
                   jint(jint, jobject, jint, jint, jobject, jint, jint)),
    KVM_NATIVE_ROW(I18N "Conv", "charToByte", "(I[CII[BII)I", D, convNothing,
                   jint(jint, jobject, jint, jint, jobject, jint, jint)),
    KVM_NATIVE_ROW(I18N "Conv", "sizeOfByteInUnicode", "(I[BII)I", D, convNothing, jint(jint, jobject, jint, jint)),
    KVM_NATIVE_ROW(I18N "Conv", "sizeOfUnicodeInByte", "(I[CII)I", D, convNothing, jint(jint, jobject, jint, jint)),
};

}  // namespace

// The single entry point that brings in the rows of this layer. It has C linkage, so C code can
// call it by its plain name. The returned value is the one kvm_addNatives gives for kRows.
extern "C" int midp_addNatives(void) {
  // This call reaches further than its name suggests: it registers the datagram, server socket,
  // comm and push tables before the client socket table.
  midp_addSocketNatives();
  // The media rows are likewise kept in a table of their own, so a new media native does not
  // belong in kRows.
  midp_addMediaNatives();
  // The row count comes from the array itself, so adding or removing a row needs no second edit.
  // The division works only while kRows is a real array in scope; on a pointer it would give a
  // wrong count. The cast turns the size_t quotient into the int that is passed on.
  return kvm_addNatives(kRows, static_cast<int>(sizeof kRows / sizeof kRows[0]));
}
