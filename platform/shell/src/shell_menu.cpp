// The popup menu's items and labels.
#include "shell_internal.h"

namespace shell {

const char *const kLabelInspectStart = "启动审查元素(&N)";
const char *const kLabelInspectStop = "关闭审查元素(&N)";
const char *const kLabelHideMouse = "隐藏系统鼠标(&M)";
const char *const kLabelShowMouse = "显示系统鼠标(&M)";
const char *const kLabelShowRemote = "显示遥控器[Shift+CapsLk](&C)";
const char *const kLabelHideRemote = "隐藏遥控器[Shift+CapsLk](&C)";
const char *const kLabelExitMiddleware = "退出中间件[Ctrl+Alt+E](&B)";
const char *const kLabelStartMiddleware = "启动中间件[Ctrl+Alt+S](&B)";
const char *const kLabelInsertCard = "插入智能卡";
const char *const kLabelRemoveCard = "拔出智能卡";

MenuModel::MenuModel() {
  // Until the middleware reports its state, the menu shows a stopped middleware.
  items_ = {
      {40001, "返回(&B)", false, false},
      {40002, "前进(&F)", false, false},
      {40003, "重新载入(&L)", false, false},
      {40004, "跳转页面(&J)", false, true},
      {40005, "网页另存为(&A)...", false, false},
      {40006, "查看网页源代码(&V)", false, false},
      {40007, "查看网页信息(&I)", false, false},
      {40008, kLabelInspectStart, false, true},
      {40009, "内存统计(&M)", true, false},
      {40010, "线程统计(&T)", true, false},
      {40011, "广告(ADIS)测试(&I)", true, true},
      {40012, "更改当前码流[Shift+T](&S)", true, false},
      {40020, kLabelInsertCard, true, true},
      {40013, "打开 config.ini (&D)", true, false},
      {40014, "打开 config-ini-all.xls (&E)", true, true},
      {40015, "原始屏幕尺寸(&R)", true, false},
      {40016, kLabelHideMouse, true, false},
      {40017, kLabelShowRemote, true, true},
      {40018, kLabelStartMiddleware, true, false},
      {40019, "退出系统(&X)", true, false},
  };
}

MenuItem *MenuModel::find(int id) {
  for (MenuItem &item : items_) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

std::string MenuModel::label(int id) {
  std::lock_guard<std::mutex> g(lock_);
  MenuItem *item = find(id);
  return item ? item->label : std::string();
}

bool MenuModel::hasItem(int id) {
  std::lock_guard<std::mutex> g(lock_);
  return find(id) != nullptr;
}

bool MenuModel::enabled(int id) {
  std::lock_guard<std::mutex> g(lock_);
  MenuItem *item = find(id);
  return item && item->enabled;
}

void MenuModel::setLabel(int id, const std::string &label) {
  std::lock_guard<std::mutex> g(lock_);
  if (MenuItem *item = find(id)) item->label = label;
}

void MenuModel::enable(int id, bool on) {
  std::lock_guard<std::mutex> g(lock_);
  if (MenuItem *item = find(id)) item->enabled = on;
}

void MenuModel::remove(int id) {
  std::lock_guard<std::mutex> g(lock_);
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->id == id) {
      // The separator after a removed item stays with the item before it.
      if (it->separatorAfter && it != items_.begin()) std::prev(it)->separatorAfter = true;
      items_.erase(it);
      return;
    }
  }
}

std::vector<MenuItem> MenuModel::items() {
  std::lock_guard<std::mutex> g(lock_);
  return items_;
}

}  // namespace shell
