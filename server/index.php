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
// Codes and the storage folder come from config.php beside this page (or the file named by the
// environment variable ORVEN_SERVER_CONFIG); see config.example.php. Each code has its own folder
// under the storage folder, which must lie outside the served tree.
declare(strict_types=1);

const MAX_NAME_BYTES = 255;

function reply(string $text, int $status = 200): void
{
    http_response_code($status);
    header('Content-Type: text/plain; charset=utf-8');
    header('Cache-Control: no-store');
    echo $text;
    exit;
}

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

// A file name that stays inside its folder and fits the file list's line format.
function is_valid_name(string $name): bool
{
    return $name !== ''
        && strlen($name) <= MAX_NAME_BYTES
        && preg_match('//u', $name) === 1
        && preg_match('/[\/\\\\|\x00-\x1f\x7f]/', $name) === 0
        && strpos($name, '..') === false;
}

function code_folder(array $config, string $code): string
{
    $folder = rtrim((string)$config['storage'], '/') . '/' . hash('sha256', $code);
    if (!is_dir($folder)) {
        @mkdir($folder, 0700, true);
    }
    return $folder;
}

// Changes with every save: the content's hash, the modification time and the file's identity
// (each save writes a new file and renames it into place).
function stamp_of(string $path): string
{
    clearstatcache(true, $path);
    $info = stat($path);
    return sha1_file($path) . '-' . $info['mtime'] . '-' . $info['ino'];
}

function list_files(string $folder): string
{
    $lines = [];
    $names = scandir($folder) ?: [];
    sort($names, SORT_STRING);
    foreach ($names as $name) {
        $path = $folder . '/' . $name;
        if (!is_valid_name($name) || !is_file($path)) {
            continue;
        }
        $lines[] = $name . '|' . date('Y-m-d H:i:s', filemtime($path)) . '|' . filesize($path) . "\n";
    }
    return "1\n" . implode('', $lines);
}

function store_upload(array $config, string $folder, array $file): string
{
    // PHP cuts folders off the sent name; the name as sent (full_path) must already be a bare name.
    $name = (string)($file['name'] ?? '');
    $sent = (string)($file['full_path'] ?? $name);
    if (($file['error'] ?? UPLOAD_ERR_NO_FILE) !== UPLOAD_ERR_OK || $sent !== $name || !is_valid_name($name)) {
        return "0\n";
    }
    // Written in the storage folder's own temporary folder, then renamed over the target: a reader
    // never sees half a file, and the file list never shows a file being written.
    $incoming = rtrim((string)$config['storage'], '/') . '/.incoming';
    if (!is_dir($incoming)) {
        @mkdir($incoming, 0700, true);
    }
    $temp = tempnam($incoming, 'upload-');
    if ($temp === false || !move_uploaded_file($file['tmp_name'], $temp)) {
        if ($temp !== false) {
            @unlink($temp);
        }
        return "0\n";
    }
    chmod($temp, 0600);
    $target = $folder . '/' . $name;
    if (!rename($temp, $target)) {
        @unlink($temp);
        return "0\n";
    }
    return "1\n" . stamp_of($target);
}

function serve_download(array $config, string $code, string $name): void
{
    if (!is_known_code($config['codes'], $code) || !is_valid_name($name)) {
        reply("Not found\n", 404);
    }
    $path = code_folder($config, $code) . '/' . $name;
    if (!is_file($path)) {
        reply("Not found\n", 404);
    }
    http_response_code(200);
    header('Content-Type: application/octet-stream');
    header('Cache-Control: no-store');
    header('Content-Length: ' . filesize($path));
    readfile($path);
    exit;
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

$code = isset($_GET['code']) && is_string($_GET['code']) ? $_GET['code'] : '';
if (!is_known_code($config['codes'], $code)) {
    reply("0\n");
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
    if (!is_valid_name($name) || !is_file($folder . '/' . $name)) {
        reply("0\n");
    }
    reply("1\n" . stamp_of($folder . '/' . $name));
}
if (isset($_GET['delete_file'])) {
    $name = is_string($_GET['delete_file']) ? $_GET['delete_file'] : '';
    if (!is_valid_name($name) || !is_file($folder . '/' . $name) || !unlink($folder . '/' . $name)) {
        reply("0\n");
    }
    reply("1\n");
}
if (isset($_FILES['upload_file'])) {
    reply(store_upload($config, $folder, $_FILES['upload_file']));
}
reply("1\n");
