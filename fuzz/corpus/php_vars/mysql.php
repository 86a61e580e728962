<?php
$host = "127.0.0.1";
$port = 3306;
$user = 'kv';
$pass = "kv'pass";
$db_name = "cds_servicio";
?>
