/*
 * Keeps every caption and message in a fixed table of id and text pairs and answers lookups by id.
 * loadString scans the table from front to back and returns a view of the first entry whose id
 * matches, or an empty view when no entry does. uiString chooses the language by adding
 * russianOffset to the id before doing that lookup. The texts are string literals with static
 * storage, so the views returned stay valid for the whole run. Nothing here is mutable, so the two
 * lookups may be called in any order and from any place.
 */
#include "lanprobe/core/string_table.h"

#include <algorithm>
#include <iterator>

namespace lanprobe {

namespace {

struct Entry {
  int id;
  const char* text;
};

// The program's string table: English at id n, Russian at n + 100; "\n" is a line break.
// Texts are kept letter for letter, the Latin "C" of 3112 and "T" of 3118 included.
constexpr Entry stringTable[] = {
    {1000, "Close"},
    {1100, "Закрыть"},
    {1003, "Refresh"},
    {1103, "Обновить"},
    {1004, "Blink"},
    {1104, "Показать"},
    {1005, "Setup"},
    {1105, "Настройки"},
    {1006, "Ping"},
    {1106, "Ping"},
    {1008, "Passport"},
    {1108, "Паспорт"},
    {2004, "IP address"},
    {2104, "IP адрес"},
    {2005, "Default gateway"},
    {2105, "Шлюз по умолчанию"},
    {2006, "Network mask"},
    {2106, "Маска подсети"},
    {2007, "Network parameters"},
    {2107, "Сетевые настройки"},
    {2008, "Use this option if device is not connected \ndirectly to LAN and not shows up in the list."},
    {2108, "Если устройства нет в списке, введите его\nIP адрес для чтения паспортной информации."},
    {2009, "Read device passport"},
    {2109, "Получение паспорта устройства"},
    {3001, "MAC"},
    {3002, "IP"},
    {3011, "Ethernet adapter on this computer is not functioning properly!"},
    {3111, "Сетевой адаптер не установлен или отключен!"},
    {3012, "LED on the selected device will blink 3 times."},
    {3112, "Cветодиод на выбранном устройстве мигнет 3 раза."},
    {3013, "Network parameters were set. \nThe device will not respond for 10-15 seconds."},
    {3113, "Сетевые настройки устройства изменены.\nУстройство будет недоступно в течении 10-15 секунд."},
    {3014, "Warning: If you change IP address of a device, it will be disconnected.\nIf this IP address is registered in any software, it will no longer be accessible.\n\nDo you really want to proceed?"},
    {3114, "Внимание: Изменение IP адреса устройства приведет к обрыву связи с ним!\nСтарый IP адрес больше не будет доступен.\n\nПродолжить?"},
    {3016, "Device is not responding!"},
    {3116, "Устройство не отвечает!"},
    {3017, "Invalid IP address!"},
    {3117, "Недопустимый IP адрес!"},
    {3018, "Text files (*.txt)|*.txt||"},
    {3118, "Tекстовые файлы (*.txt)|*.txt||"},
    {3019, "Error saving file!"},
    {3119, "Ошибка записи файла!"},
};

}  // namespace

// A linear search, so its cost grows with the table's size, and with duplicate ids the earlier
// entry would win. An id that has no row, such as idLanguageBox 1001, yields an empty view rather
// than a null pointer.
std::string_view loadString(int id) {
  const auto* it = std::find_if(std::begin(stringTable), std::end(stringTable),
                                [id](const Entry& e) { return e.id == id; });
  return it == std::end(stringTable) ? std::string_view{} : std::string_view{it->text};
}

std::string_view uiString(int id, UiLanguage language) {
  // The column titles 3001 and 3002 have no rows at 3101 and 3102, so they skip the offset.
  // Without this check a Russian lookup of either would come back empty.
  if (id == columnMac || id == columnIp) return loadString(id);
  // For example, idBlink 1004 in Russian looks up 1104. A Russian id with no row, such as
  // idDeviceList 1002 + 100, returns empty and does not fall back to the English text.
  return loadString(language == UiLanguage::russian ? id + russianOffset : id);
}

}  // namespace lanprobe
