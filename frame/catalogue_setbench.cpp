// Setbench's string table. Texts are the program's own, byte for byte, misspellings and
// trailing blanks included: callers append values to several of them, and the event viewer
// and report log hold whatever was shown.
#include "frame/message_catalogue.h"

namespace orv {

namespace {

// The language order is the reverse of Muxdesk's table: English holds the base ids and Russian
// adds 1000. The blocks mirror each other exactly, with the same gaps on both sides (3, 16..39,
// 59..79, 98..99 and their 1000-shifted partners). Because the largest English id, 111, is below
// 1000, the English block precedes the Russian one and the array still ascends as a whole. For
// example, message 100 is Device found at id 100 and its Russian text at id 1100. Channel texts
// 101..106 follow channel number order, channel n at 100 + n.
constexpr CatalogueEntry kSetbenchStrings[] = {
    // English: id = message number.
    {0, "I/O error port"},
    {1, "Connect error"},
    {2, "Failure"},
    {4, "Init device"},
    {5, "Seach module SR"},
    {6, "Set connect"},
    {7, "Read register status "},
    {8, "Module identification "},
    {9, "Change module setup"},
    {10, "Frequency current value"},
    {11, "Modulation current value"},
    {12, "Level current value"},
    {13, "IF state switch"},
    {14, "Converter identification"},
    {15, "Change setting"},
    {40, "Device broken"},
    {41, "Command format fault"},
    {42, "Command not make"},
    {43, "Command parametr fault"},
    {44, "Time out read data"},
    {45, "Device offline"},
    {46, "Device broken or not connection"},
    {47, "Module not found\r\n"
        "Dominant cause \r\n"
        "1.Device broken\r\n"
        "2.Device offline\r\n"
        "3.Not finish device init \r\n"},
    {48, "Connect error\r\n"
        "Nessesary reload software"},
    {49, "Server no run"},
    {50, "It is impossible connect"},
    {51, "Error identification"},
    {52, "Software version  not support module setting\n"},
    {53, "Unknow module"},
    {54, "Output signal level error setting "},
    {55, "Output signal level error correction "},
    {56, "Output signal frequency error setting "},
    {57, "Output signal frequency error correction"},
    {58, "Output signal modulation error setting"},
    {80, "Connect online "},
    {81, "Repit connect"},
    {82, "Device online"},
    {83, "Output signal level setting "},
    {84, "Output signal level was set"},
    {85, "Output signal level correction process begin"},
    {86, "Output signal level was correct "},
    {87, "Output signal frequency setting "},
    {88, "Output signal frequency was set "},
    {89, "Output signal frequency correction process begin"},
    {90, "Output signal frequency was correct "},
    {91, "Output signal modulation setting "},
    {92, "Output signal modulation was set "},
    {93, "Output signal system PAL was set "},
    {94, "Output signal system SECAM was set "},
    {95, "Output signal regim  CVBS was set "},
    {96, "Output signal regim  S-Video was set "},
    {97, "Output signal sound level  was change "},
    {100, "Device found "},
    {101, "Channel 1 selected for change parametrs "},
    {102, "Channel 2 selected for change parametrs "},
    {103, "Channel 3 selected for change parametrs "},
    {104, "Channel 4 selected for change parametrs "},
    {105, "Channel 5 selected for change parametrs "},
    {106, "Channel 6 selected for change parametrs "},
    {107, "Read factory settings "},
    {108, "Read current settings "},
    {109, "Restore factory settings"},
    {110, "You want to set new value.Confirm?"},
    {111, "You want to restore settings by factory.Confirm?"},

    // Russian: id = message number + 1000.
    {1000, "Ошибка порта ввода-вывода"},
    {1001, "Ошибка соединения"},
    {1002, "Сбой"},
    {1004, "Инициализация устройства"},
    {1005, "Поиск модуля SR"},
    {1006, "Установка соединения"},
    {1007, "Чтение регистра состояния "},
    {1008, "Идентификация модуля "},
    {1009, "Изменение настроек модуля"},
    {1010, "Текущее значение частоты"},
    {1011, "Текущее значение модуляции"},
    {1012, "Текущее значение уровня"},
    {1013, "Переключение выхода ПЧ"},
    {1014, "Идентификация конвертора"},
    {1015, "Изменение настроек"},
    {1040, "Устройство неисправно"},
    {1041, "Неверен формат команды"},
    {1042, "Команда не выполнена"},
    {1043, "Неверен параметр команды"},
    {1044, "Тайм аут чтения данных"},
    {1045, "Устройство не подключено"},
    {1046, "Устройство неисправно или не подключено"},
    {1047, "Модуль не найден\r\n"
        "Основные причины \r\n"
        "1.Устройство неисправно\r\n"
        "2.Устройство не подключено\r\n"
        "3.Не завершена инициализация устройства \r\n"},
    {1048, "Ошибка соединения\r\n"
        "Необходимо перезагрузить ПО"},
    {1049, "Сервер не запущен"},
    {1050, "Невозможно подключиться"},
    {1051, "Ошибка идентификации"},
    {1052, "Версия программы не поддерживает настройку модуля\n"},
    {1053, "Неизвестный модуль"},
    {1054, "Ошибка установки уровня выходного сигнала "},
    {1055, "Ошибка коррекции уровня выходного сигнала "},
    {1056, "Ошибка установки частоты выходного сигнала "},
    {1057, "Ошибка коррекции частоты выходного сигнала"},
    {1058, "Ошибка установки модуляции выходного сигнала"},
    {1080, "Соединение установлено "},
    {1081, "Повторное соединение"},
    {1082, "Устройство на связи"},
    {1083, "Установка уровня выходного сигнала "},
    {1084, "Уровень выходного сигнала установлен"},
    {1085, "Начата коррекция уровня выходного сигнала"},
    {1086, "Уровень выходного сигнала скорректирован "},
    {1087, "Установка частоты выходного сигнала "},
    {1088, "Частота выходного сигнала установлена "},
    {1089, "Начата коррекция частоты выходного сигнала"},
    {1090, "Частота выходного сигнала скорректирована "},
    {1091, "Установка модуляции выходного сигнала "},
    {1092, "Модуляция выходного сигнала установлена "},
    {1093, "Установлена система PAL выходного сигнала "},
    {1094, "Установлена система SECAM выходного сигнала "},
    {1095, "Установлен режим выходного сигнала CVBS "},
    {1096, "Установлен режим выходного сигнала S-Video "},
    {1097, "Уровень звука выходного сигнала изменен "},
    {1100, "Устройство найдено "},
    {1101, "Канал 1 выбран для изменения параметров "},
    {1102, "Канал 2 выбран для изменения параметров "},
    {1103, "Канал 3 выбран для изменения параметров "},
    {1104, "Канал 4 выбран для изменения параметров "},
    {1105, "Канал 5 выбран для изменения параметров "},
    {1106, "Канал 6 выбран для изменения параметров "},
    {1107, "Чтение заводских настроек "},
    {1108, "Чтение текущих настроек "},
    {1109, "Восстановление заводских настроек"},
    {1110, "Вы хотите установить новые значения.Подтвердить?"},
    {1111, "Вы хотите восстановить заводские настройки.Подтвердить?"},
};

// This is the same compile-time check as Muxdesk's table. Any entry added out of place stops the
// build, so new English messages go before id 1000 and their Russian partners at the matching
// place after it.
static_assert(idsStrictlyIncreasing(kSetbenchStrings));

}  // namespace

// This accessor is the only exit from the anonymous namespace. Since the array has static storage,
// the span never dangles and always covers every entry, English first.
std::span<const CatalogueEntry> setbenchStringTable() { return kSetbenchStrings; }

}  // namespace orv
