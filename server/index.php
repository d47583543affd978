<?php
// Reference server of the ORVEN Manager shared lists.
//
// POST index.php?code=C                      code check: "1" when C is a known code, else "0"
// POST index.php?code=C   + upload_file      stores the file, answers "1", LF, its new stamp
// POST index.php?code=C&get_files            "1", LF, then "name|date|size" LF for every file
// POST index.php?code=C&check_file=N         "1", LF, the stamp of N; "0" when N does not exist
// POST index.php?code=C&delete_file=N        "1" when N was deleted, else "0"
// GET  C/N (beside index.php)                the bytes of file N; 404 when there is none
//
// index.php takes POSTs of a multipart form only: any other method gets 405, any other body "0".
// Every answer of index.php is a result line ("1" or "0", LF) and what follows it.
//
// Codes, quotas and the storage folder come from config.php beside this page (or the file named by
// the environment variable ORVEN_SERVER_CONFIG); see config.example.php. Each code has its own
// folder under the storage folder, which must lie outside the served tree.
//
// The page reads the form itself and needs PHP's setting enable_post_data_reading=Off (.user.ini
// and .htaccess beside it set it; `php -S` takes `-d enable_post_data_reading=0`). PHP's own reading
// cuts a file name short at a quote or joins it across a line break without a word, so a name sent
// as `a"b.xml` would be stored as "a"; read raw, such a name is refused. Without the setting every
// upload is refused.
declare(strict_types=1);

// Warnings and notices go to the log, never into an answer; the buffer catches anything printed
// anyway, and reply() throws it away.
ini_set('display_errors', '0');
ini_set('log_errors', '1');
ob_start();

const MAX_NAME_BYTES = 255;
const DEFAULT_QUOTA = ['files' => 200, 'bytes' => 64 * 1024 * 1024];
// A form with no part at all (the code check) is a boundary line and little else; a body longer
// than this of which PHP kept nothing held a part PHP dropped.
const EMPTY_FORM_MAX_BYTES = 128;
// Part headers and form fields are small; a longer one is no form of ours.
const PART_HEADERS_MAX_BYTES = 16384;
const FIELD_MAX_BYTES = 65536;
const READ_CHUNK_BYTES = 65536;

// Temporary files of this request's uploads, removed at the end unless stored.
$own_temps = [];

$replied = false;

// Drops whatever was printed so far; a buffer PHP will not remove ends the loop.
function discard_output(): void
{
    while (ob_get_level() > 0 && ob_end_clean()) {
    }
}

function reply(string $text, int $status = 200, array $headers = []): void
{
    global $replied;
    $replied = true;
    discard_output();
    if (!headers_sent()) {
        header_remove();
        http_response_code($status);
        header('Content-Type: text/plain; charset=utf-8');
        header('Cache-Control: no-store');
        foreach ($headers as $line) {
            header($line);
        }
    }
    echo $text;
    exit;
}

// An uncaught error or exception still ends in a result line.
set_exception_handler(function (Throwable $e): void {
    error_log('orven server: ' . $e);
    reply("0\n", 500);
});
register_shutdown_function(function (): void {
    global $own_temps;
    foreach ($own_temps as $temp) {
        @unlink($temp);
    }
    global $replied;
    if (!$replied) {
        discard_output();
        if (!headers_sent()) {
            http_response_code(500);
            header('Content-Type: text/plain; charset=utf-8');
        }
        echo "0\n";
    }
});

function load_config(): ?array
{
    $file = getenv('ORVEN_SERVER_CONFIG') ?: __DIR__ . '/config.php';
    if (!is_file($file)) {
        return null;
    }
    $config = require $file;
    if (!is_array($config) || !isset($config['storage'], $config['codes']) || !is_array($config['codes'])) {
        return null;
    }
    return $config;
}

// Every known code is compared, each in constant time, so the answer time tells nothing about them.
function is_known_code(array $codes, string $code): bool
{
    if ($code === '') {
        return false;
    }
    $wanted = hash('sha256', $code);
    $found = false;
    foreach ($codes as $known) {
        if (hash_equals(hash('sha256', (string)$known), $wanted)) {
            $found = true;
        }
    }
    return $found;
}

// A limit as config.php may write it: 2000000, 1.5e6, "2000000", "1.5e6" (a fraction is cut off).
// Null for anything else (a word, a negative or endless number, null, true): no limit is guessed.
function quota_number($value): ?int
{
    if (is_string($value)) {
        $value = is_numeric($value) ? $value + 0 : null;
    }
    if (is_int($value)) {
        return $value >= 0 ? $value : null;
    }
    if (is_float($value) && is_finite($value) && $value >= 0 && $value < PHP_INT_MAX) {
        return (int)floor($value);
    }
    return null;
}

// The limits of a known code: 'code_quota' entries override 'quota', which overrides the defaults.
// Null, with a line in the error log, when a limit is written in a form that cannot be read: the
// request is refused rather than run under the larger limit of the layer below. The log names the
// code by its folder, never by the code itself.
function quota_of(array $config, string $code): ?array
{
    $quota = DEFAULT_QUOTA;
    $own = $config['code_quota'] ?? [];
    $layers = ['quota' => $config['quota'] ?? [], 'code_quota' => is_array($own) ? ($own[$code] ?? []) : $own];
    foreach ($layers as $where => $layer) {
        $problem = is_array($layer) ? null : 'is not a list of limits';
        foreach (is_array($layer) ? $layer : [] as $key => $value) {
            if (!array_key_exists($key, $quota)) {
                $problem = "names an unknown limit '$key'";
            } elseif (($quota[$key] = quota_number($value)) === null) {
                $problem = "has '$key' => " . var_export($value, true) . ', which is not a number of 0 or more';
            }
            if ($problem !== null) {
                break;
            }
        }
        if ($problem !== null) {
            error_log("orven server: '$where' of the code of folder " . substr(hash('sha256', $code), 0, 12)
                . " $problem; its requests are refused");
            return null;
        }
    }
    return $quota;
}

// A file name that stays inside its folder and fits the file list's line format; the console
// checks names by the same rule. Whitespace is what QString::trimmed() removes.
function is_valid_name(string $name): bool
{
    return $name !== ''
        && strlen($name) <= MAX_NAME_BYTES
        && preg_match('//u', $name) === 1
        && preg_match('/[\/\\\\|"\p{Cc}]/u', $name) === 0
        && preg_match('/^[\p{Z}\t-\r\x{85}]|[\p{Z}\t-\r\x{85}]$/u', $name) === 0
        && strpos($name, '..') === false;
}

function storage_root(array $config): string
{
    return rtrim((string)$config['storage'], '/');
}

function code_folder(array $config, string $code): string
{
    $folder = storage_root($config) . '/' . hash('sha256', $code);
    if (!is_dir($folder)) {
        @mkdir($folder, 0700, true);
    }
    return $folder;
}

// Changes with every save: the content's hash, the modification time and the file's identity
// (each save writes a new file and renames it into place, which keeps both). Hash and identity
// are read through one open handle, so they belong to the same file even while it is replaced.
function stamp_of(string $path): ?string
{
    $handle = @fopen($path, 'rb');
    if ($handle === false) {
        return null;
    }
    $info = fstat($handle);
    $hash = hash_init('sha1');
    $ok = $info !== false && hash_update_stream($hash, $handle) === $info['size'];
    fclose($handle);
    return $ok ? hash_final($hash) . '-' . $info['mtime'] . '-' . $info['ino'] : null;
}

function list_files(string $folder): string
{
    $lines = [];
    $names = scandir($folder) ?: [];
    sort($names, SORT_STRING);
    foreach ($names as $name) {
        // One stat per file: a file deleted meanwhile is left out, not half listed.
        $info = is_valid_name($name) ? @stat($folder . '/' . $name) : false;
        if ($info === false || ($info['mode'] & 0170000) !== 0100000) {
            continue;
        }
        $lines[] = $name . '|' . date('Y-m-d H:i:s', $info['mtime']) . '|' . $info['size'] . "\n";
    }
    return "1\n" . implode('', $lines);
}

// Files and bytes the folder holds, leaving out the file `except`.
function usage_of(string $folder, string $except): array
{
    $files = 0;
    $bytes = 0;
    foreach (scandir($folder) ?: [] as $name) {
        $path = $folder . '/' . $name;
        if ($name === $except || !is_valid_name($name) || !is_file($path)) {
            continue;
        }
        ++$files;
        $bytes += (int)filesize($path);
    }
    return [$files, $bytes];
}

// The parameters of a Content-Disposition value ("form-data; name=...; filename=..."), keys in lower
// case; null when it is not exactly that form: a quote that ends a value early, text after a
// closing quote, a parameter twice.
function disposition_params(string $value): ?array
{
    if (preg_match('/^form-data\s*(;|$)/i', $value, $m) !== 1) {
        return null;
    }
    $params = [];
    $i = strlen($m[0]) - strlen($m[1]);
    $n = strlen($value);
    while ($i < $n) {
        if (preg_match('/\G\s*;\s*([A-Za-z0-9_*.-]+)\s*=\s*/', $value, $m, 0, $i) !== 1) {
            return null;
        }
        $key = strtolower($m[1]);
        $i += strlen($m[0]);
        if ($i < $n && $value[$i] === '"') {
            $text = '';
            for (++$i; $i < $n && $value[$i] !== '"'; ++$i) {
                // As PHP reads a quoted value: a backslash escapes only a quote or a backslash.
                if ($value[$i] === '\\' && $i + 1 < $n && ($value[$i + 1] === '"' || $value[$i + 1] === '\\')) {
                    ++$i;
                }
                $text .= $value[$i];
            }
            if ($i >= $n) {
                return null; // the quote never closes
            }
            ++$i;
        } elseif (preg_match('/\G[^;\s"]+/', $value, $m, 0, $i) === 1) {
            $text = $m[0];
            $i += strlen($text);
        } else {
            return null;
        }
        if (array_key_exists($key, $params)) {
            return null;
        }
        $params[$key] = $text;
        if (preg_match('/\G\s*(?=;|$)/', $value, $m, 0, $i) !== 1) {
            return null; // text after a value: `filename="a"b.xml"`
        }
        $i += strlen($m[0]);
    }
    return $params;
}

// Reads the multipart form of the request body as it was sent: the file parts into temporary files
// in the storage folder (as PHP's $_FILES gives them), the other parts into fields. Null when the
// body is no well-formed form: no boundary, a part header broken or folded over lines, a header
// block or field over its limit, a part never closed.
function read_raw_form(array $config, string $contentType): ?array
{
    global $own_temps;
    if (preg_match('/;\s*boundary=(?:"([^"]{1,70})"|([^;,\s]{1,70}))/i', $contentType, $m) !== 1) {
        return null;
    }
    $delimiter = "\r\n--" . ($m[1] !== '' ? $m[1] : $m[2]);
    $in = fopen('php://input', 'rb');
    if ($in === false) {
        return null;
    }
    // The first boundary line has no line break of its own before it.
    $buffer = "\r\n";
    $fill = function () use ($in, &$buffer): bool {
        $chunk = fread($in, READ_CHUNK_BYTES);
        if ($chunk === false || $chunk === '') {
            return false;
        }
        $buffer .= $chunk;
        return true;
    };
    // Passes what comes before the next delimiter to $sink, a piece at a time; false when the body
    // ends first or $sink refuses.
    $until_delimiter = function (callable $sink) use ($delimiter, &$buffer, $fill): bool {
        $keep = strlen($delimiter) - 1;
        for (;;) {
            $at = strpos($buffer, $delimiter);
            if ($at !== false) {
                $ok = $sink(substr($buffer, 0, $at));
                $buffer = substr($buffer, $at + strlen($delimiter));
                return $ok;
            }
            if (strlen($buffer) > $keep) {
                if (!$sink(substr($buffer, 0, strlen($buffer) - $keep))) {
                    return false;
                }
                $buffer = substr($buffer, strlen($buffer) - $keep);
            }
            if (!$fill()) {
                return false;
            }
        }
    };

    $files = [];
    $fields = [];
    $fileLimit = ini_parse_quantity((string)ini_get('upload_max_filesize'));
    $maxFiles = (int)ini_get('max_file_uploads');
    $filesSeen = 0;
    if (!$until_delimiter(fn (string $preamble): bool => true)) {
        return null;
    }
    for (;;) {
        while (strlen($buffer) < 2 && $fill()) {
        }
        if (substr($buffer, 0, 2) === '--') {
            return [$files, $fields];
        }
        if (substr($buffer, 0, 2) !== "\r\n") {
            return null;
        }
        $buffer = substr($buffer, 2);
        // The part's header block, up to the empty line.
        while (substr($buffer, 0, 2) !== "\r\n" && strpos($buffer, "\r\n\r\n") === false) {
            if (strlen($buffer) > PART_HEADERS_MAX_BYTES || !$fill()) {
                return null;
            }
        }
        if (substr($buffer, 0, 2) === "\r\n") {
            $block = '';
            $buffer = substr($buffer, 2);
        } else {
            $end = strpos($buffer, "\r\n\r\n");
            $block = substr($buffer, 0, $end);
            $buffer = substr($buffer, $end + 4);
        }
        if (strlen($block) > PART_HEADERS_MAX_BYTES) {
            return null;
        }
        $headers = [];
        foreach ($block === '' ? [] : explode("\r\n", $block) as $line) {
            // A line that goes on over a line break is how a name with a line break arrives.
            $colon = strpos($line, ':');
            if ($line === '' || $line[0] === ' ' || $line[0] === "\t" || strpbrk($line, "\r\n") !== false
                || $colon === false) {
                return null;
            }
            $headers[strtolower(trim(substr($line, 0, $colon)))] = trim(substr($line, $colon + 1), " \t");
        }
        $params = isset($headers['content-disposition']) ? disposition_params($headers['content-disposition']) : null;
        if ($params === null) {
            return null;
        }
        $name = $params['name'] ?? null;
        $filename = $params['filename'] ?? null;
        if ($name === null || $name === '') {
            if (!$until_delimiter(fn (string $piece): bool => true)) {
                return null;
            }
            continue;
        }
        if ($filename === null) {
            $value = '';
            $fits = $until_delimiter(function (string $piece) use (&$value): bool {
                $value .= $piece;
                return strlen($value) <= FIELD_MAX_BYTES;
            });
            if (!$fits) {
                return null;
            }
            $fields[$name] = $value;
            continue;
        }
        // A file part: written to a temporary file beside where it would be stored.
        ++$filesSeen;
        $wanted = $filename !== '' && ini_get('file_uploads') && ($maxFiles <= 0 || $filesSeen <= $maxFiles);
        $incoming = storage_root($config) . '/.incoming';
        if ($wanted && !is_dir($incoming)) {
            @mkdir($incoming, 0700, true);
        }
        $temp = $wanted && is_dir($incoming) ? tempnam($incoming, 'upload-') : false;
        $out = $temp !== false ? fopen($temp, 'wb') : false;
        if ($temp !== false) {
            $own_temps[] = $temp;
        }
        $size = 0;
        $tooBig = false;
        $written = $until_delimiter(function (string $piece) use (&$size, &$tooBig, $out, $fileLimit): bool {
            $size += strlen($piece);
            $tooBig = $tooBig || ($fileLimit > 0 && $size > $fileLimit);
            if ($out !== false && !$tooBig && $piece !== '' && fwrite($out, $piece) !== strlen($piece)) {
                return false;
            }
            return true;
        });
        if ($out !== false) {
            fclose($out);
        }
        if (!$written) {
            return null;
        }
        if (!$wanted && $filename !== '') {
            continue; // as PHP does with files past max_file_uploads or with uploads off
        }
        $error = $filename === '' ? UPLOAD_ERR_NO_FILE
            : ($tooBig ? UPLOAD_ERR_INI_SIZE : ($out === false ? UPLOAD_ERR_CANT_WRITE : UPLOAD_ERR_OK));
        $files[$name] = ['name' => $filename, 'full_path' => $filename, 'type' => $headers['content-type'] ?? '',
            'tmp_name' => $temp === false ? '' : $temp, 'error' => $error, 'size' => $tooBig ? 0 : $size,
            'raw' => true];
    }
}

function store_upload(array $config, string $code, string $folder, array $quota, array $file): string
{
    global $own_temps;
    // PHP cuts folders off the sent name; the name as sent (full_path) must already be a bare name.
    $name = $file['name'] ?? null;
    $sent = $file['full_path'] ?? $name;
    $error = $file['error'] ?? null;
    $uploaded = $file['tmp_name'] ?? null;
    if (!is_string($name) || !is_string($sent) || !is_string($uploaded) || $error !== UPLOAD_ERR_OK
        || $sent !== $name || !is_valid_name($name)) {
        return "0\n";
    }
    if ((int)($file['size'] ?? 0) > $quota['bytes']) {
        return "0\n";
    }

    // Written in the storage folder's own temporary folder (where the form reader put it), then
    // renamed over the target: a reader never sees half a file, and the file list never shows a
    // file being written.
    $temp = ($file['raw'] ?? false) === true ? $uploaded : false;
    if ($temp === false || $temp === '') {
        return "0\n";
    }
    // From here this function removes it on every failure; once renamed or removed its name is free,
    // and another request's temporary file may take it.
    $own_temps = array_values(array_diff($own_temps, [$temp]));
    // A rename keeps the file's identity only within one file system; tempnam() may have fallen
    // back to the system's temporary folder.
    $info = chmod($temp, 0600) ? stat($temp) : false;
    $home = stat($folder);
    if ($info === false || $home === false || $info['dev'] !== $home['dev']) {
        @unlink($temp);
        return "0\n";
    }
    // The stamp of this request's file: after the rename the target may already hold another's.
    $stamp = stamp_of($temp);
    $size = filesize($temp);
    if ($stamp === null || $size === false) {
        @unlink($temp);
        return "0\n";
    }

    // Quota check and rename under the code's lock, so concurrent uploads cannot both fit.
    $lock = fopen(storage_root($config) . '/' . hash('sha256', $code) . '.lock', 'c');
    if ($lock === false || !flock($lock, LOCK_EX)) {
        @unlink($temp);
        return "0\n";
    }
    $target = $folder . '/' . $name;
    [$files, $bytes] = usage_of($folder, $name);
    $isNew = !file_exists($target);
    $stored = !($isNew && $files >= $quota['files']) && $bytes + $size <= $quota['bytes'] && rename($temp, $target);
    flock($lock, LOCK_UN);
    fclose($lock);
    if (!$stored) {
        @unlink($temp);
        return "0\n";
    }
    return "1\n" . $stamp;
}

function serve_download(array $config, string $code, string $name): void
{
    global $replied;
    if (!is_known_code($config['codes'], $code) || !is_valid_name($name)) {
        reply("Not found\n", 404);
    }
    $path = code_folder($config, $code) . '/' . $name;
    // Length and bytes come from one open file, even while an upload replaces it.
    $handle = is_file($path) ? @fopen($path, 'rb') : false;
    $info = $handle !== false ? fstat($handle) : false;
    if ($info === false) {
        reply("Not found\n", 404);
    }
    $replied = true;
    discard_output();
    http_response_code(200);
    header('Content-Type: application/octet-stream');
    header('Cache-Control: no-store');
    header('Content-Length: ' . $info['size']);
    fpassthru($handle);
    exit;
}

// A POST whose body PHP refused: over post_max_size PHP keeps nothing of it, and a body that held
// a part while PHP kept none (file uploads off, too many files, broken form) is no code check.
function body_was_dropped(): bool
{
    $length = (int)($_SERVER['CONTENT_LENGTH'] ?? 0);
    $limit = ini_parse_quantity((string)ini_get('post_max_size'));
    if ($limit > 0 && $length > $limit) {
        return true;
    }
    return $_FILES === [] && $_POST === [] && $length > EMPTY_FORM_MAX_BYTES;
}

$config = load_config();
if ($config === null) {
    reply("0\n", 500);
}

// The page answers both its own URL and the download form "<folder of the page>/<code>/<name>".
$base = defined('ORVEN_BASE') ? ORVEN_BASE : rtrim(str_replace('\\', '/', dirname($_SERVER['SCRIPT_NAME'] ?? '/')), '/');
$path = parse_url($_SERVER['REQUEST_URI'] ?? '/', PHP_URL_PATH) ?: '/';
$relative = substr($path, 0, strlen($base)) === $base ? substr($path, strlen($base)) : $path;
if ($relative !== '/index.php' && $relative !== '/' && $relative !== '') {
    if (preg_match('#^/([^/]+)/([^/]+)$#', $relative, $m) === 1) {
        serve_download($config, rawurldecode($m[1]), rawurldecode($m[2]));
    }
    reply("Not found\n", 404);
}

// Checked before the code, so a refused method changes nothing and tells nothing about codes.
if (($_SERVER['REQUEST_METHOD'] ?? '') !== 'POST') {
    reply("0\n", 405, ['Allow: POST']);
}
$contentType = (string)($_SERVER['CONTENT_TYPE'] ?? '');
if (preg_match('#^multipart/form-data\s*;(.*;)?\s*boundary=#i', $contentType) !== 1) {
    reply("0\n");
}
if (ini_get('enable_post_data_reading')) {
    // PHP read the form already, and may have cut a file name short: no upload is taken.
    if ($_FILES !== []) {
        error_log('orven server: uploads need enable_post_data_reading=Off; refused one');
        reply("0\n");
    }
} else {
    $length = (int)($_SERVER['CONTENT_LENGTH'] ?? 0);
    $limit = ini_parse_quantity((string)ini_get('post_max_size'));
    if ($limit <= 0 || $length <= $limit) {
        $form = read_raw_form($config, $contentType);
        if ($form === null) {
            reply("0\n");
        }
        [$_FILES, $_POST] = $form;
    }
}
if (body_was_dropped()) {
    reply("0\n");
}

$code = isset($_GET['code']) && is_string($_GET['code']) ? $_GET['code'] : '';
if (!is_known_code($config['codes'], $code)) {
    reply("0\n");
}
// A quota that cannot be read is the server's fault, not the code's: "0" with status 500.
$quota = quota_of($config, $code);
if ($quota === null) {
    reply("0\n", 500);
}
$folder = code_folder($config, $code);
if (!is_dir($folder)) {
    reply("0\n", 500);
}

if (isset($_GET['get_files'])) {
    reply(list_files($folder));
}
if (isset($_GET['check_file'])) {
    $name = is_string($_GET['check_file']) ? $_GET['check_file'] : '';
    $stamp = is_valid_name($name) && is_file($folder . '/' . $name) ? stamp_of($folder . '/' . $name) : null;
    reply($stamp === null ? "0\n" : "1\n" . $stamp);
}
if (isset($_GET['delete_file'])) {
    $name = is_string($_GET['delete_file']) ? $_GET['delete_file'] : '';
    if (!is_valid_name($name) || !is_file($folder . '/' . $name) || !unlink($folder . '/' . $name)) {
        reply("0\n");
    }
    reply("1\n");
}
if (isset($_FILES['upload_file'])) {
    reply(store_upload($config, $code, $folder, $quota, $_FILES['upload_file']));
}
// Any other file part, or a file part under an array name, is no code check.
reply($_FILES === [] ? "1\n" : "0\n");
